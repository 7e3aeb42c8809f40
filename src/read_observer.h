// What the reader decides while it reads a threshold file, for programs built
// with the module's objects (the vemcth tool, the tests): where each element
// stands, what became of it, where the parser stopped. The observer is a
// parameter of one load (loader.h) and hears it from the reader's own parse,
// on the load's thread. Internal: nothing here is exported. The agent's entry
// point passes none, and a load without one keeps nothing for it.
// Ownership: pointers in an event are valid only during the call, except the
// nodes of trees that reach the registry, which live as long as it does.
#ifndef VEMCTH_SRC_READ_OBSERVER_H_
#define VEMCTH_SRC_READ_OBSERVER_H_

#include <stddef.h>
#include <stdint.h>

class AbstractConfigThresh;
class ConfigThreshKey;

namespace vemcth {

// The element names the reader knows, in the order of its tag table, ended
// by a null: for programs that suggest one for a name it does not know.
extern const char* const kElementNames[];

// The attribute names the reader takes (ignoring case): a situation's name,
// a key's, default's or threshold's column and value.
extern const char kNameAttribute[];
extern const char kColumnAttribute[];
extern const char kValueAttribute[];

// In the order of the reader's tag table (kElementNames). A byte each: an
// observer may keep one per element of a large file.
enum class ElementKind : uint8_t { kSituation, kKey, kThreshold, kDefault, kOther };

// What the reader did with an element.
enum class Fate : uint8_t {
  kNode,             // it became `node`
  kUnknown,          // its name is not one the reader knows: ignored, its content read
  kOutside,          // outside every situation: it has no effect, with its content
  kTooDeep,          // below the deepest level kept: ignored with its content
  kNoStorage,        // its node could not be allocated: ignored (with its content for a key or default)
  kInsideIgnored,    // inside an element ignored with its content
};

// A place in the file: line and column (from 1) of the start of the token, and
// the bytes around it as the parser holds them (`context[offset]` is the token;
// null when the parser cannot say).
struct Place {
  uint64_t line;
  uint64_t column;
  const char* context;
  int offset;
  int size;
};

struct ElementEvent {
  ElementKind kind;
  Fate fate;
  const char* tag;
  const char** attributes;  // name, value, ..., null: as the parser gave them
  // The attributes as the reader took them, or null when absent: the name of
  // a situation; the column and value of a key, default or threshold.
  const char* name;
  const char* column;
  const char* value;
  AbstractConfigThresh* node;  // for kNode (and a key outside every situation, released at its end)
  const char* keptColumn;      // the column name the node keeps (cut, upper-cased); null without a node
  int depth;                   // 1 for the document element
  Place place;
};

// Why a tree never reached the registry.
enum class Dropped {
  kNested,      // a situation began inside it
  kRefused,     // its root has no text, or the registry could not take it (out of storage)
  kUnfinished,  // reading stopped before its end tag
};

class ReadObserver {
 public:
  virtual ~ReadObserver() = default;
  // Every start tag.
  virtual void Element(const ElementEvent& event) = 0;
  // Every end tag, with the depth of the element it closes.
  virtual void ElementEnd(int depth) = 0;
  // A threshold's content ran to `length` characters and was cut to the text `leaf` now holds.
  virtual void TextCut(const AbstractConfigThresh* leaf, size_t length) = 0;
  // `root` is in the registry under its text.
  virtual void Registered(ConfigThreshKey* root) = 0;
  // `root` and its tree are about to be released.
  virtual void Released(const ConfigThreshKey* root, Dropped why) = 0;
  // The parser rejected the file with `code` (an XML_Error) at `place`.
  virtual void ParseError(int code, const Place& place) = 0;
  // Reading the file failed with `error` (an errno) after the parser had its bytes before.
  virtual void ReadFailed(int error) = 0;
  // A comment, its text between <!-- and -->, at `place`. The reader itself
  // ignores comments; only an observed load hears of them.
  virtual void Comment(const char* text, const Place& place) = 0;
};

}  // namespace vemcth

#endif  // VEMCTH_SRC_READ_OBSERVER_H_
