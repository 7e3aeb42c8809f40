// What the module's reader saw of a threshold file, kept for the reports:
// every element with its place, a window of its source line, and what became
// of it; cut texts; the trees released; where the parser stopped or a read
// failed. It is the observer of the module's load of the file: the tool never
// reads the threshold file itself.
#ifndef VEMCTH_TOOL_READING_H_
#define VEMCTH_TOOL_READING_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "load/node_index.h"
#include "read_observer.h"
#include "vemcth/config_thresh.h"

// A text kept for the reports in the storage of the Reading that took it,
// which outlives every report: it costs its bytes, their size before them,
// and a pointer, where a std::string for each of an element's texts made the
// tool hold four times what the module holds for the same file. Converts to
// std::string where one is wanted.
class KeptText {
 public:
  KeptText() = default;
  operator std::string() const { return str(); }
  std::string str() const { return std::string(data_, size()); }
  const char* data() const { return data_; }
  // In the four bytes before the text, or for a longer one (kLong there) in the eight before those.
  size_t size() const {
    uint32_t size;
    memcpy(&size, data_ - 4, 4);
    if (size != kLong) return size;
    uint64_t longer;
    memcpy(&longer, data_ - 12, 8);
    return static_cast<size_t>(longer);
  }
  bool empty() const { return size() == 0; }
  char operator[](size_t i) const { return data_[i]; }
  std::string_view view() const { return std::string_view(data_, size()); }
  size_t find(std::string_view what, size_t from = 0) const { return view().find(what, from); }
  size_t find(char c, size_t from = 0) const { return view().find(c, from); }
  size_t rfind(char c, size_t from = std::string::npos) const { return view().rfind(c, from); }
  bool operator==(const std::string& other) const { return view() == other; }
  bool operator!=(const std::string& other) const { return !(*this == other); }
  bool operator==(const KeptText& other) const { return view() == other.view(); }

 private:
  friend class TextStore;
  static constexpr uint32_t kLong = 0xffffffff;
  static const char kEmpty[5];  // a size of 0, then the text's end
  explicit KeptText(const char* data) : data_(data) {}
  const char* data_ = kEmpty + 4;
};

inline std::ostream& operator<<(std::ostream& out, const KeptText& text) { return out << text.view(); }

// Where KeptTexts live: blocks that never move, each text whole in one.
class TextStore {
 public:
  KeptText Keep(const char* text, size_t size);
  KeptText Keep(const std::string& text) { return Keep(text.data(), text.size()); }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;      // of the last block
  size_t capacity_ = 0;  // of the last block
};

// A window of one source line, at most about 80 columns, around a place.
struct SourceLine {
  KeptText text;       // with "..." where the line goes on beyond the window
  uint32_t caret = 0;  // byte offset in `text` of the place
  bool known = false;
};

// Its members are ordered to be small: a file of a million elements keeps a million of them.
struct ElementSeen {
  vemcth::ElementKind kind = vemcth::ElementKind::kOther;
  vemcth::Fate fate = vemcth::Fate::kUnknown;
  int depth = 0;
  bool hasName = false, hasColumn = false, hasValue = false;
  bool everyRow = false;   // a key or default that applies to every row
  bool outermost = false;  // outside every situation, and not inside another such element
  bool nested = false;     // a situation that began inside another, which was dropped
  bool refused = false;    // a situation the registry could not take (out of storage)
  uint64_t line = 0;
  uint64_t column = 0;
  KeptText tag;
  KeptText name, columnAttribute, value;      // as the reader took them
  const AbstractConfigThresh* node = nullptr;  // for kNode; null once its tree was released
  SourceLine source;
  // The node as it was built (kept here: a tree may be released later).
  KeptText keptColumn;  // the column name the node holds
  KeptText text;        // its text: a situation's name, a key's value
  // An attribute the reader did not take, as written, and where it stands
  // (the element's own place when the parser no longer held its bytes).
  struct Attribute {
    KeptText name;
    uint64_t line;
    uint64_t column;
    SourceLine source;
  };
  // What few elements have, apart.
  struct Rare {
    std::vector<Attribute> ignoredAttributes;
    size_t textLength = 0;  // a threshold's content before it was cut; 0 when not cut
    size_t keptLength = 0;  // and what of it the leaf holds
  };
  const Rare& rare() const {
    static const Rare kNone;
    return rare_ != nullptr ? *rare_ : kNone;
  }
  Rare& MakeRare() {
    if (rare_ == nullptr) rare_.reset(new Rare);
    return *rare_;
  }

 private:
  std::unique_ptr<Rare> rare_;  // null when it has none of them
};

// A comment that silences a finding of one element for a while:
// <!-- vemcth: ignore ID until YYYY-MM-DD: REASON -->. It stands right before
// the element it silences, or as the first child of it: it holds for the
// element that follows it within its parent and, when nothing precedes it
// there, for that parent too.
struct SilenceSeen {
  uint64_t line = 0;
  uint64_t column = 0;
  SourceLine source;
  std::string check;      // the check's ID
  std::string until;      // YYYY-MM-DD, the last day it holds
  std::string reason;
  std::string malformed;  // why it cannot be read; empty when it can
  const ElementSeen* element = nullptr;  // the element after it in its parent; null when none follows
  const ElementSeen* parent = nullptr;   // its parent, when it is the parent's first child
};

struct ParseErrorSeen {
  int code = 0;
  uint64_t line = 0;
  uint64_t column = 0;
  SourceLine source;
  const ElementSeen* open = nullptr;  // the innermost element still open there, if any
};

class Reading : public vemcth::ReadObserver {
 public:
  enum Encoding { kBytes, kUtf16Little, kUtf16Big };

  Reading() = default;
  Reading(const Reading&) = delete;  // its elements' texts live in its store
  Reading& operator=(const Reading&) = delete;

  void Element(const vemcth::ElementEvent& event) override;
  void ElementEnd(int depth) override;
  void TextCut(const AbstractConfigThresh* leaf, size_t length) override;
  void Registered(ConfigThreshKey* root) override;
  void Released(const ConfigThreshKey* root, vemcth::Dropped why) override;
  void ParseError(int code, const vemcth::Place& place) override;
  void ReadFailed(int error) override;
  void Comment(const char* text, const vemcth::Place& place) override;

  // The element that became `node` of a registered tree, or null.
  const ElementSeen* Of(const AbstractConfigThresh* node) const;

  // In document order; a deque, since a file of a million elements would need
  // twice their storage while a vector grows, and what an element is never moves.
  std::deque<ElementSeen> elements;
  std::deque<SilenceSeen> silences;  // in document order
  bool parseFailed = false;
  ParseErrorSeen error;
  int readError = 0;  // the errno of a read that failed, VEM_STATUS_FILE_CHANGED, or 0 at the file's end
  // Why reading stopped early, in a report's words: "Input/output error", or
  // "it changed while it was read".
  std::string ReadErrorText() const;

 private:
  // Each node's element; an element whose node was released no longer names it.
  NodeIndex byNode_;
  ElementSeen* ElementOf(const AbstractConfigThresh* node);
  static Encoding EncodingAt(const vemcth::Place& place);
  // The line around `place`, windowed, kept in the store; with `lastColumn`,
  // where `place` is the input's end after a line end, the column after the
  // last line's last character (0 when not known), else -1.
  SourceLine Window(const vemcth::Place& place, int64_t* lastColumn = nullptr);

  TextStore store_;
  KeptText lastWindow_;  // the window kept last
  // The tags read so far, each kept once (a file names few), up to kTags of them.
  static const size_t kTags = 64;
  std::unordered_map<std::string, KeptText> tags_;

  std::vector<size_t> open_;  // the elements open now, outermost first
  std::vector<bool> openHasChild_;  // whether a child of each has begun
  std::vector<size_t> pendingSilences_;  // not yet given an element
  size_t pendingDepth_ = 0;              // open elements when they were read
  Encoding encoding_ = kBytes;  // of the file's bytes, as the first element shows
  // The column of `place` as an editor counts it: the parser counts a
  // byte-order mark as the first line's first character, which no editor shows.
  uint64_t ColumnOf(const vemcth::Place& place);
  int bom_ = -1;  // whether the file starts with a byte-order mark: 1, 0, or -1 before the first place on line 1
  bool nestedPending_ = false;
};

// What the parser said of a file it rejected, in the file's terms: its
// description, and a hint where one helps (the element left open, &amp;).
// May move the error's caret onto the token at fault.
std::string ParseErrorText(ParseErrorSeen* error);

// What a load's status means. The number alone cannot say (an errno and the
// XML parser's code can be the same number: ENOENT and a syntax error are
// both 2), so the kind is told by what the reader saw, once, here.
class LoadStatus {
 public:
  enum Kind { kLoaded, kNotOpened, kReadFailed, kMalformed, kParserOutOfMemory, kOutOfStorage };
  LoadStatus(int32_t status, const Reading& reading);
  Kind kind() const { return kind_; }
  // A file the parser rejected: what it completed before the error is registered.
  bool Malformed() const { return kind_ == kMalformed || kind_ == kParserOutOfMemory; }
  // What the load did, as check reports it: "loaded", "cannot be opened: No
  // such file or directory", "not well-formed: mismatched tag", ...
  std::string Meaning() const;
  // The one line a command that needs the file loaded refuses it with, naming
  // `file` (and the place, for a parse error); empty when it loaded.
  std::string Refusal(const std::string& file) const;

 private:
  Kind kind_;
  int32_t status_;
  const Reading* reading_;
};

// "<tag>" as written in the file.
std::string Describe(const ElementSeen& element);

#endif  // VEMCTH_TOOL_READING_H_
