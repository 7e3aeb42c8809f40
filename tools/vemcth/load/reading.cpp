#include "load/reading.h"

#include <ctype.h>
#include <expat.h>
#include <string.h>

#include <sstream>

#include "base/fail.h"
#include "base/shown.h"
#include "rules.h"
#include "time/times.h"
#include "vemcth/vemcth.h"

namespace {

const int kWindow = 80;  // columns of a quoted line, as compilers show them
const int kBefore = 30;  // of which before the place, when the line is longer

// The input as code units: bytes, or UTF-16 units in either byte order.
class Units {
 public:
  Units(const vemcth::Place& place, Reading::Encoding encoding)
      : bytes_(reinterpret_cast<const unsigned char*>(place.context)), encoding_(encoding) {
    int width = encoding == Reading::kBytes ? 1 : 2;
    base_ = place.offset % width;
    count_ = (place.size - base_) / width;
    at_ = (place.offset - base_) / width;
  }
  int count() const { return count_; }
  int at() const { return at_; }
  uint32_t operator[](int i) const {
    const unsigned char* b = bytes_ + base_ + (encoding_ == Reading::kBytes ? i : 2 * i);
    switch (encoding_) {
      case Reading::kBytes: return b[0];
      case Reading::kUtf16Little: return static_cast<uint32_t>(b[0] | b[1] << 8);
      case Reading::kUtf16Big: return static_cast<uint32_t>(b[0] << 8 | b[1]);
    }
    return 0;
  }
  // Units [from, to) as UTF-8: bytes as they are, UTF-16 encoded.
  std::string Text(int from, int to) const {
    std::string text;
    for (int i = from; i < to; ++i) {
      uint32_t c = (*this)[i];
      if (encoding_ == Reading::kBytes) {
        text += static_cast<char>(c);
        continue;
      }
      if (c >= 0xd800 && c < 0xdc00 && i + 1 < to && (*this)[i + 1] >= 0xdc00 && (*this)[i + 1] < 0xe000) {
        c = 0x10000 + ((c - 0xd800) << 10) + ((*this)[++i] - 0xdc00);
      }
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else if (c < 0x800) {
        text += static_cast<char>(0xc0 | c >> 6);
        text += static_cast<char>(0x80 | (c & 0x3f));
      } else if (c < 0x10000) {
        text += static_cast<char>(0xe0 | c >> 12);
        text += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
      } else {
        text += static_cast<char>(0xf0 | c >> 18);
        text += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        text += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
      }
    }
    return text;
  }

 private:
  const unsigned char* bytes_;
  Reading::Encoding encoding_;
  int base_;
  int count_;
  int at_;
};

bool LineEnd(uint32_t c) { return c == '\n' || c == '\r'; }

// The line around `place` as far as the parser still holds it, windowed,
// in UTF-8 whatever the file's encoding: its text, and the caret's offset in it.
// At the end of the input after a line end, the line shown is the last one,
// and *lastColumn (when given) the column after its last character, or 0
// where the parser no longer holds the line's start; -1 elsewhere.
bool WindowText(const vemcth::Place& place, Reading::Encoding encoding, std::string* text, size_t* caret,
                int64_t* lastColumn = nullptr) {
  if (place.context == nullptr || place.offset < 0 || place.offset > place.size) return false;
  Units units(place, encoding);
  int offset = units.at();
  // At the end of the input after a line end, the line to show is the last one.
  bool atEnd = offset == units.count() && offset > 0 && LineEnd(units[offset - 1]);
  if (atEnd) {
    --offset;
    if (offset > 0 && units[offset] == '\n' && units[offset - 1] == '\r') --offset;
  }
  // Looks no further than a window each way, so that a file on one line costs
  // the same per element as any other.
  int start = offset;
  while (start > 0 && offset - start < kWindow && !LineEnd(units[start - 1])) --start;
  int end = offset;
  while (end < units.count() && end - offset < kWindow && !LineEnd(units[end])) ++end;
  if (lastColumn != nullptr) {
    int lineStart = offset;  // as far back as the parser holds it
    while (lineStart > 0 && !LineEnd(units[lineStart - 1])) --lineStart;
    *lastColumn = !atEnd ? -1 : lineStart > 0 ? offset - lineStart + 1 : 0;
  }
  bool lineGoesOn = end < units.count() && !LineEnd(units[end]);
  bool lineStartsBefore = !atEnd && static_cast<uint64_t>(offset - start) + 1 < place.column && encoding == Reading::kBytes;
  int from = start;
  if (end - start > kWindow && offset - start > kBefore) from = offset - kBefore;
  int to = end - from > kWindow ? from + kWindow : end;
  bool cutBefore = from > start || lineStartsBefore;
  // Quoted escaped, as every text of an input is shown, the caret counted after it.
  std::string before = (cutBefore ? "..." : "") + Escaped(units.Text(from, offset));
  *text = before + Escaped(units.Text(offset, to)) + (to < end || lineGoesOn ? "..." : "");
  *caret = before.size();
  return true;
}

// A block's size: texts are mostly short, and a longer one gets a block of its own.
const size_t kBlock = size_t{1} << 20;

}  // namespace

const char KeptText::kEmpty[5] = {0, 0, 0, 0, 0};

KeptText TextStore::Keep(const char* text, size_t size) {
  if (size == 0) return KeptText();
  const bool longer = size >= KeptText::kLong;
  const size_t prefix = longer ? 12 : 4, needed = prefix + size;
  if (capacity_ - used_ < needed) {
    size_t capacity = needed > kBlock ? needed : kBlock;
    blocks_.emplace_back(new char[capacity]);
    used_ = 0;
    capacity_ = capacity;
  }
  char* at = blocks_.back().get() + used_ + prefix;
  uint32_t shortSize = longer ? KeptText::kLong : static_cast<uint32_t>(size);
  memcpy(at - 4, &shortSize, 4);
  if (longer) {
    uint64_t longSize = size;
    memcpy(at - 12, &longSize, 8);
  }
  memcpy(at, text, size);
  used_ += needed;
  return KeptText(at);
}

SourceLine Reading::Window(const vemcth::Place& place, int64_t* lastColumn) {
  SourceLine line;
  std::string text;
  size_t caret = 0;
  if (!WindowText(place, encoding_, &text, &caret, lastColumn)) return line;
  line.caret = static_cast<uint32_t>(caret);
  // Elements on one line share its window: kept once.
  line.text = lastWindow_ == text ? lastWindow_ : store_.Keep(text);
  lastWindow_ = line.text;
  line.known = true;
  return line;
}

namespace {

// Where attribute `name` stands in the start tag at `tag`, as far as the
// parser's context still holds the tag: the place of its name, its line and
// column counted from the tag's. False when the context does not show it.
bool AttributePlace(const vemcth::Place& tag, const char* name, vemcth::Place* out) {
  if (tag.context == nullptr || tag.offset < 0 || tag.offset >= tag.size) return false;
  const char* begin = tag.context + tag.offset;
  const char* end = tag.context + tag.size;
  size_t length = strlen(name);
  uint64_t line = tag.line, column = tag.column;
  char quote = 0;
  for (const char* c = begin; c < end; ++c) {
    if (quote != 0) {
      if (*c == quote) quote = 0;
    } else if (*c == '"' || *c == '\'') {
      quote = *c;
    } else if (*c == '>') {
      return false;
    } else if (c > begin && isspace(static_cast<unsigned char>(c[-1])) && static_cast<size_t>(end - c) > length &&
               memcmp(c, name, length) == 0 && (c[length] == '=' || isspace(static_cast<unsigned char>(c[length])))) {
      *out = tag;
      out->offset = static_cast<int>(c - tag.context);
      out->line = line;
      out->column = column;
      return true;
    }
    if (*c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return false;
}

}  // namespace

void Reading::Element(const vemcth::ElementEvent& event) {
  ElementSeen seen;
  seen.kind = event.kind;
  seen.fate = event.fate;
  auto tag = tags_.find(event.tag);
  if (tag != tags_.end()) {
    seen.tag = tag->second;
  } else {
    seen.tag = store_.Keep(event.tag, strlen(event.tag));
    if (tags_.size() < kTags) tags_.emplace(event.tag, seen.tag);
  }
  seen.line = event.place.line;
  seen.column = ColumnOf(event.place);
  seen.depth = event.depth;
  seen.hasName = event.name != nullptr;
  seen.hasColumn = event.column != nullptr;
  seen.hasValue = event.value != nullptr;
  if (seen.hasName) seen.name = store_.Keep(event.name, strlen(event.name));
  if (seen.hasColumn) seen.columnAttribute = store_.Keep(event.column, strlen(event.column));
  if (seen.hasValue) seen.value = store_.Keep(event.value, strlen(event.value));
  // What the reader took is known by the very texts it took.
  if (elements.empty()) encoding_ = EncodingAt(event.place);
  for (const char** a = event.attributes; a != nullptr && a[0] != nullptr; a += 2) {
    if (a[1] == event.name || a[1] == event.column || a[1] == event.value) continue;
    vemcth::Place at = event.place;
    bool placed = encoding_ == kBytes && AttributePlace(event.place, a[0], &at);
    seen.MakeRare().ignoredAttributes.push_back({store_.Keep(a[0], strlen(a[0])), at.line, at.column,
                                      placed ? Window(at) : SourceLine()});
  }
  seen.node = event.fate == vemcth::Fate::kNode ? event.node : nullptr;
  seen.source = Window(event.place);
  if (seen.node != nullptr) {
    // A node's text is mostly the very value or name the reader took: kept once.
    if (const char* text = seen.node->text()) {
      std::string built = text;
      seen.text = seen.value == built ? seen.value : seen.name == built ? seen.name : store_.Keep(built);
    }
    if (event.keptColumn != nullptr) {
      std::string kept = event.keptColumn;
      seen.keptColumn = seen.columnAttribute == kept ? seen.columnAttribute : store_.Keep(kept);
    }
    seen.everyRow = vemcth::AppliesToEveryRow(seen.node);
  }
  seen.outermost = event.fate == vemcth::Fate::kOutside && (event.node == nullptr || event.node->parent() == nullptr);
  if (event.kind == vemcth::ElementKind::kSituation && nestedPending_) {
    seen.nested = true;
    nestedPending_ = false;
  }
  // A node's address may be reused once its tree was released: the latest element holds it.
  if (seen.node != nullptr) byNode_.Add(seen.node, elements.size());
  if (!openHasChild_.empty()) openHasChild_.back() = true;
  open_.push_back(elements.size());
  openHasChild_.push_back(false);
  elements.push_back(std::move(seen));
  // Silences read right before it, inside its parent, are its own.
  if (!pendingSilences_.empty() && pendingDepth_ + 1 == open_.size()) {
    for (size_t s : pendingSilences_) silences[s].element = &elements.back();
    pendingSilences_.clear();
  }
}

uint64_t Reading::ColumnOf(const vemcth::Place& place) {
  if (place.line != 1) return place.column;
  if (bom_ < 0) {  // the parser holds the file's start when it reports its first line's first place
    const unsigned char* b = reinterpret_cast<const unsigned char*>(place.context);
    bool utf8 = b != nullptr && place.size >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf;
    bool utf16 = b != nullptr && place.size >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff));
    bom_ = utf8 || utf16 ? 1 : 0;
  }
  return bom_ == 1 && place.column > 1 ? place.column - 1 : place.column;
}

// The first start tag tells how the file is encoded: its '<' is one byte, or
// two with a zero byte before or after it.
Reading::Encoding Reading::EncodingAt(const vemcth::Place& place) {
  if (place.context == nullptr || place.offset < 0 || place.offset + 1 >= place.size) return kBytes;
  const char* b = place.context + place.offset;
  if (b[0] == '<' && b[1] == '\0') return kUtf16Little;
  if (b[0] == '\0' && b[1] == '<') return kUtf16Big;
  return kBytes;
}

void Reading::ElementEnd(int) {
  // Silences that nothing followed inside this element have no element after them.
  if (!pendingSilences_.empty() && pendingDepth_ == open_.size()) pendingSilences_.clear();
  if (!open_.empty()) {
    open_.pop_back();
    openHasChild_.pop_back();
  }
}

namespace {

// The text with blanks cut from both ends.
std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

bool IsDate(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return IsCalendarDay(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2)));
}

}  // namespace

void Reading::Comment(const char* text, const vemcth::Place& place) {
  std::string said = Trimmed(text);
  const std::string mark = "vemcth:";
  if (said.compare(0, mark.size(), mark) != 0) return;  // a comment for people
  SilenceSeen silence;
  silence.line = place.line;
  silence.column = ColumnOf(place);
  silence.source = Window(place);
  // ignore ID until YYYY-MM-DD: REASON
  std::istringstream words(said.substr(mark.size()));
  std::string ignore, until;
  words >> ignore >> silence.check >> until >> silence.until;
  std::string rest;
  std::getline(words, rest);
  rest = Trimmed(rest);
  if (!silence.until.empty() && silence.until.back() == ':') {
    silence.until.pop_back();
    rest = ":" + rest;
  }
  if (ignore != "ignore" || silence.check.empty() || until != "until") {
    silence.malformed = "a vemcth comment says ignore ID until YYYY-MM-DD: REASON";
  } else if (!IsDate(silence.until)) {
    silence.malformed = "the silence of " + Shown(silence.check) + " needs its end as YYYY-MM-DD, not \"" +
                        Shown(silence.until) + "\"";
  } else if (rest.size() < 2 || rest[0] != ':' || Trimmed(rest.substr(1)).empty()) {
    silence.malformed = "the silence of " + Shown(silence.check) + " needs a reason: until " + silence.until +
                        ": REASON";
  } else {
    silence.reason = Trimmed(rest.substr(1));
  }
  if (!open_.empty() && !openHasChild_.back()) silence.parent = &elements[open_.back()];
  pendingSilences_.push_back(silences.size());
  pendingDepth_ = open_.size();
  silences.push_back(std::move(silence));
}

void Reading::TextCut(const AbstractConfigThresh* leaf, size_t length) {
  ElementSeen* element = ElementOf(leaf);
  if (element == nullptr) return;
  ElementSeen::Rare& rare = element->MakeRare();
  rare.textLength = length;
  rare.keptLength = leaf->text() != nullptr ? strlen(leaf->text()) : 0;
}

void Reading::Registered(ConfigThreshKey*) {}  // the registry itself lists its roots

// Forgets the tree's nodes: they are about to be freed.
void Reading::Released(const ConfigThreshKey* root, vemcth::Dropped why) {
  if (why == vemcth::Dropped::kNested) nestedPending_ = true;
  if (why == vemcth::Dropped::kRefused) {
    if (ElementSeen* element = ElementOf(root)) element->refused = true;
  }
  std::vector<const AbstractConfigThresh*> nodes{root};
  while (!nodes.empty()) {
    const AbstractConfigThresh* node = nodes.back();
    nodes.pop_back();
    if (ElementSeen* element = ElementOf(node)) element->node = nullptr;
    if (auto* key = dynamic_cast<const ConfigThreshKey*>(node)) {
      for (const AbstractConfigThresh* child : key->children()) {
        if (child != nullptr) nodes.push_back(child);
      }
    }
  }
}

void Reading::ParseError(int code, const vemcth::Place& place) {
  parseFailed = true;
  int64_t lastColumn = -1;
  error = ParseErrorSeen{code, place.line, ColumnOf(place), Window(place, &lastColumn), nullptr};
  // A file that ends early ends after its last line's line end: the error is
  // blamed at the end of that line, the last the file has, where it is shown.
  if (place.line > 1 && lastColumn >= 0) {
    error.line = place.line - 1;
    error.column = static_cast<uint64_t>(lastColumn);
  }
  if (!open_.empty()) error.open = &elements[open_.back()];
}

void Reading::ReadFailed(int error) { readError = error; }

std::string ParseErrorText(ParseErrorSeen* error) {
  if (error->code == XML_ERROR_NO_MEMORY) return "the XML parser ran out of memory here";
  const char* description = XML_ErrorString(static_cast<XML_Error>(error->code));
  std::string text = description != nullptr ? description : "parser error";
  const ElementSeen* open = error->open;
  SourceLine& source = error->source;
  if (error->code == XML_ERROR_TAG_MISMATCH && open != nullptr) {
    return text + ": <" + Shown(open->tag) + "> opened at line " + std::to_string(open->line) + " is still open here";
  }
  if (error->code == XML_ERROR_INVALID_TOKEN && source.known) {
    // A literal & that starts no reference: the caret goes on it.
    size_t amp = source.text.rfind('&', source.caret);
    if (amp == std::string::npos) amp = source.text.find('&', source.caret);
    if (amp != std::string::npos) {
      error->column = error->column + amp - source.caret;
      source.caret = static_cast<uint32_t>(amp);
      return text + ": a literal & is written &amp;";
    }
  }
  if ((error->code == XML_ERROR_UNCLOSED_TOKEN || error->code == XML_ERROR_NO_ELEMENTS ||
       error->code == XML_ERROR_UNCLOSED_CDATA_SECTION) &&
      open != nullptr) {
    return text + ": the file ends before <" + Shown(open->tag) + "> opened at line " + std::to_string(open->line) +
           " is closed";
  }
  return text;
}

LoadStatus::LoadStatus(int32_t status, const Reading& reading) : status_(status), reading_(&reading) {
  kind_ = status == 0                                                         ? kLoaded
          : reading.parseFailed && reading.error.code == XML_ERROR_NO_MEMORY ? kParserOutOfMemory
          : reading.parseFailed                                               ? kMalformed
          : reading.readError != 0                                            ? kReadFailed
          : status == VEM_STATUS_NO_STORAGE                                   ? kOutOfStorage
                                                                              : kNotOpened;
}

std::string LoadStatus::Meaning() const {
  switch (kind_) {
    case kLoaded: return "loaded";
    case kParserOutOfMemory: return "the XML parser ran out of memory; what follows is not read";
    case kMalformed: {
      const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(reading_->error.code));
      return std::string("not well-formed: ") + (text != nullptr ? text : "parser error");
    }
    case kReadFailed: return "cannot be read: " + reading_->ReadErrorText();
    case kOutOfStorage: return "out of storage: elements were ignored";
    case kNotOpened: break;
  }
  return std::string("cannot be opened: ") + strerror(status_);
}

std::string LoadStatus::Refusal(const std::string& file) const {
  ParseErrorSeen error = reading_->error;  // a copy: the hint may move its caret onto the token at fault
  std::string text = ParseErrorText(&error);
  std::string at = At(file, error.line, error.column);
  switch (kind_) {
    case kLoaded: return "";
    case kParserOutOfMemory: return at + ": " + text;
    case kMalformed: return at + ": not well-formed (" + text + "); run 'vemcth check' for details";
    case kReadFailed: return file + ": cannot read: " + reading_->ReadErrorText();
    case kOutOfStorage: return file + ": the module ran out of storage reading it";
    case kNotOpened: break;
  }
  return file + ": cannot open: " + strerror(status_);
}

std::string Reading::ReadErrorText() const {
  return readError == VEM_STATUS_FILE_CHANGED ? "it changed while it was read" : strerror(readError);
}

const ElementSeen* Reading::Of(const AbstractConfigThresh* node) const {
  size_t index = byNode_.Find(node);
  return index != NodeIndex::kNone && elements[index].node == node ? &elements[index] : nullptr;
}

ElementSeen* Reading::ElementOf(const AbstractConfigThresh* node) { return const_cast<ElementSeen*>(Of(node)); }

std::string Describe(const ElementSeen& element) { return "<" + Shown(element.tag) + ">"; }
