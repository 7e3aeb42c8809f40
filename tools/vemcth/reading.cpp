#include "reading.h"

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
  ElementSeen seen{event.kind,
                   event.fate,
                   event.tag,
                   event.place.line,
                   event.place.column,
                   event.depth,
                   event.name != nullptr,
                   event.column != nullptr,
                   event.value != nullptr,
                   event.name != nullptr ? event.name : "",
                   event.column != nullptr ? event.column : "",
                   event.value != nullptr ? event.value : "",
                   event.fate == vemcth::Fate::kNode ? event.node : nullptr,
                   Window(event.place)};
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
  if (found != byNode_.end()) elements[found->second].textLength = length;
}

void Reading::Registered(ConfigThreshKey* root) { roots.push_back(root); }

void Reading::Released(const ConfigThreshKey*, vemcth::Dropped why) {
  if (why == vemcth::Dropped::kNested) nestedPending_ = true;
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
