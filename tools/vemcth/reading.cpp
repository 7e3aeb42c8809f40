#include "reading.h"

#include <string.h>

namespace {

const int kWindow = 80;  // columns of a quoted line, as compilers show them
const int kBefore = 30;  // of which before the place, when the line is longer

// The line around `place` as far as the parser still holds it, windowed.
SourceLine Window(const vemcth::Place& place) {
  SourceLine line;
  if (place.context == nullptr || place.offset < 0 || place.offset > place.size) return line;
  const char* bytes = place.context;
  // Looks no further than a window each way, so that a file on one line costs
  // the same per element as any other.
  int start = place.offset;
  while (start > 0 && place.offset - start < kWindow && bytes[start - 1] != '\n' && bytes[start - 1] != '\r') --start;
  int end = place.offset;
  while (end < place.size && end - place.offset < kWindow && bytes[end] != '\n' && bytes[end] != '\r') ++end;
  bool lineGoesOn = end < place.size && bytes[end] != '\n' && bytes[end] != '\r';
  bool lineStartsBefore = static_cast<uint64_t>(place.offset - start) + 1 < place.column;
  int from = start;
  if (end - start > kWindow && place.offset - start > kBefore) from = place.offset - kBefore;
  int to = end - from > kWindow ? from + kWindow : end;
  bool cutBefore = from > start || lineStartsBefore;
  line.text = (cutBefore ? "..." : "") + std::string(bytes + from, static_cast<size_t>(to - from)) +
              (to < end || lineGoesOn ? "..." : "");
  line.caret = static_cast<size_t>(place.offset - from) + (cutBefore ? 3 : 0);
  line.known = true;
  return line;
}

}  // namespace

void Reading::Element(const vemcth::ElementEvent& event) {
  ElementSeen seen;
  seen.kind = event.kind;
  seen.fate = event.fate;
  seen.tag = event.tag;
  seen.line = event.place.line;
  seen.column = event.place.column;
  seen.depth = event.depth;
  seen.hasName = event.name != nullptr;
  seen.hasColumn = event.column != nullptr;
  seen.hasValue = event.value != nullptr;
  if (seen.hasName) seen.name = event.name;
  if (seen.hasColumn) seen.columnAttribute = event.column;
  if (seen.hasValue) seen.value = event.value;
  seen.node = event.fate == vemcth::Fate::kNode ? event.node : nullptr;
  seen.source = Window(event.place);
  if (seen.node != nullptr) {
    if (seen.node->text() != nullptr) seen.text = seen.node->text();
    if (auto* key = dynamic_cast<const ConfigThreshKey*>(seen.node)) {
      seen.keptColumn = key->column();
      seen.everyRow = key->AppliesToEveryRow();
    } else if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(seen.node)) {
      seen.keptColumn = leaf->column();
    }
  }
  seen.outermost = event.fate == vemcth::Fate::kOutside && (event.node == nullptr || event.node->parent() == nullptr);
  if (event.kind == vemcth::ElementKind::kSituation && nestedPending_) {
    seen.nested = true;
    nestedPending_ = false;
  }
  // A node's address may be reused once its tree was released: the latest element holds it.
  if (seen.node != nullptr) byNode_[seen.node] = elements.size();
  elements.push_back(std::move(seen));
}

void Reading::TextCut(const AbstractConfigThresh* leaf, size_t length) {
  auto found = byNode_.find(leaf);
  if (found == byNode_.end()) return;
  elements[found->second].textLength = length;
  elements[found->second].keptLength = leaf->text() != nullptr ? strlen(leaf->text()) : 0;
}

void Reading::Registered(ConfigThreshKey* root) { roots.push_back(root); }

// Forgets the tree's nodes: they are about to be freed.
void Reading::Released(const ConfigThreshKey* root, vemcth::Dropped why) {
  if (why == vemcth::Dropped::kNested) nestedPending_ = true;
  std::vector<const AbstractConfigThresh*> nodes{root};
  while (!nodes.empty()) {
    const AbstractConfigThresh* node = nodes.back();
    nodes.pop_back();
    auto found = byNode_.find(node);
    if (found != byNode_.end()) {
      elements[found->second].node = nullptr;
      byNode_.erase(found);
    }
    if (auto* key = dynamic_cast<const ConfigThreshKey*>(node)) {
      LinkedListIter children(key->children());
      while (void* child = children.Next()) nodes.push_back(static_cast<const AbstractConfigThresh*>(child));
    }
  }
}

void Reading::ParseError(int code, const vemcth::Place& place) {
  parseFailed = true;
  error = ParseErrorSeen{code, place.line, place.column, Window(place)};
}

const ElementSeen* Reading::Of(const AbstractConfigThresh* node) const {
  auto found = byNode_.find(node);
  return found != byNode_.end() ? &elements[found->second] : nullptr;
}

std::string Describe(const ElementSeen& element) { return "<" + element.tag + ">"; }
