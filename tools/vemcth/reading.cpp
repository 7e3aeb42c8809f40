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
  int offset = place.offset;
  // At the end of the input after a line end, the line to show is the last one.
  bool atEnd = offset == place.size && offset > 0 && (bytes[offset - 1] == '\n' || bytes[offset - 1] == '\r');
  if (atEnd) {
    --offset;
    if (offset > 0 && bytes[offset] == '\n' && bytes[offset - 1] == '\r') --offset;
  }
  // Looks no further than a window each way, so that a file on one line costs
  // the same per element as any other.
  int start = offset;
  while (start > 0 && offset - start < kWindow && bytes[start - 1] != '\n' && bytes[start - 1] != '\r') --start;
  int end = offset;
  while (end < place.size && end - offset < kWindow && bytes[end] != '\n' && bytes[end] != '\r') ++end;
  bool lineGoesOn = end < place.size && bytes[end] != '\n' && bytes[end] != '\r';
  bool lineStartsBefore = !atEnd && static_cast<uint64_t>(offset - start) + 1 < place.column;
  int from = start;
  if (end - start > kWindow && offset - start > kBefore) from = offset - kBefore;
  int to = end - from > kWindow ? from + kWindow : end;
  bool cutBefore = from > start || lineStartsBefore;
  line.text = (cutBefore ? "..." : "") + std::string(bytes + from, static_cast<size_t>(to - from)) +
              (to < end || lineGoesOn ? "..." : "");
  line.caret = static_cast<size_t>(offset - from) + (cutBefore ? 3 : 0);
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
  // What the reader took is known by the very texts it took.
  for (const char** a = event.attributes; a != nullptr && a[0] != nullptr; a += 2) {
    if (a[1] != event.name && a[1] != event.column && a[1] != event.value) seen.ignoredAttributes.push_back(a[0]);
  }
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
  open_.push_back(elements.size());
  elements.push_back(std::move(seen));
}

void Reading::ElementEnd(int) {
  if (!open_.empty()) open_.pop_back();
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
  error = ParseErrorSeen{code, place.line, place.column, Window(place), nullptr};
  if (!open_.empty()) error.open = &elements[open_.back()];
}

const ElementSeen* Reading::Of(const AbstractConfigThresh* node) const {
  auto found = byNode_.find(node);
  return found != byNode_.end() ? &elements[found->second] : nullptr;
}

std::string Describe(const ElementSeen& element) { return "<" + element.tag + ">"; }
