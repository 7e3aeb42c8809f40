// The threshold file reader, the loader and the situation registry.
//
// The reader turns Expat's events into configuration trees, one per situation
// element, with all of its state in one VEM_ConfigThresh_t. Beyond the plain
// rules of the file format it keeps every tree sound on odd input:
//  - a situation element inside another situation, key or default starts a new
//    tree; the enclosing tree can never be completed and is released, and the
//    enclosing end tags then find no current node and do nothing;
//  - a threshold element outside every situation, key and default builds no node;
//  - a key or default outside every situation is read and released at its end;
//  - text after a key or default that stands inside a threshold element goes
//    nowhere, so it never rewrites the enclosing key's value or a situation name;
//  - a root without text (its copy failed), or one the registry cannot take,
//    is released instead of being registered under a null key;
//  - keys nest at most VEM_MAX_TREE_DEPTH deep (root included), because
//    releasing a tree recurses once per level and the walk holds that many
//    keys open without a call of its own; a deeper key or default is ignored
//    with its content, with an error-level message;
//  - an element whose node or text cannot be allocated, or that cannot be
//    appended, is ignored, with its content when it is a situation, key or
//    default; so is a situation the registry cannot take. The load still keeps
//    every situation it completed, but it ends with VEM_STATUS_NO_STORAGE and
//    one agent-log entry counting what was ignored, so that lost settings are
//    never reported as a clean load;
//  - the file's bytes come from a Source (vemacths.cpp): a read that fails
//    ends the load with its error number; the bytes read before it are
//    parsed, but the parser is never asked for its verdict on a file cut
//    short by the failure, and the registry never holds a splice of a file's
//    old and new contents.
// The agent log is the one place its operator looks: every load that leaves
// the file's thresholds out of force, in whole or in part, says so there
// (file not opened for lack of storage, registry or parser not created,
// storage refused, a read that failed or a changed file, a parse error). The
// entries are written at the load's end, once the parser and the reads it held
// are released, so that they do not need the storage the load may have
// exhausted. A missing file is no loss: a site without local thresholds is
// told nothing.
// Trees that never reach the registry, including the one open when a parse
// error strikes, are released.
// A load may be observed (read_observer.h): what the observer needs beyond the
// reader's own state is kept in a record of its own, only when there is one.
#include <ctype.h>
#include <errno.h>
#include <expat.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "dwo.h"
#include "load_log.h"
#include "loader.h"
#include "read_observer.h"
#include "trace.h"
#include "vemacthx.h"
#include "vemcth/config_thresh.h"
#include "vemcth/configurable_predicate.h"
#include "vemcth/vemcth.h"

VEM_TRACE_UNIT(vemacthx);

constexpr char vemcth::kNameAttribute[] = "name";
constexpr char vemcth::kColumnAttribute[] = "column";
constexpr char vemcth::kValueAttribute[] = "value";

namespace {

const int kMaxText = 4001;
const size_t kReadChunk = 10240;

// What an observed load keeps for its observer.
struct Observed {
  vemcth::ReadObserver* observer;
  vemcth::ElementKind tagKind;  // of the element whose start handler runs
  int32_t depth;                // of the open element, the document element being 1
  uint64_t textDropped;         // characters cut from the text being collected
};

// State of one load; zero-filled before the parser starts.
struct VEM_ConfigThresh_t {
  ConfigThreshKey* currentConfig;    // innermost open situation, key or default
  AbstractConfigThresh* lastConfig;  // node created last, or the parent a key closed to
  char textBuffer[kMaxText + 1];
  int16_t textLength;
  bool lastIsThreshold;  // lastConfig is the leaf of a threshold element
  bool outside;          // inside a key or default outside every situation
  int32_t skipDepth;     // > 0 while inside an element that is ignored with its content
  uint32_t events;       // callbacks so far: tells parseData whether a chunk made progress
  uint32_t refused;      // elements ignored because storage was refused
  // The piece of text being collected, across the splits Expat makes where its bytes end.
  XML_Index pieceEnd;    // where the last plain piece ended in the document
  bool pieceOpen;        // the last piece was plain text, so the next may go on with it
  bool pieceHasText;     // the piece has had text other than blanks
  int16_t blanksHeld;    // its trailing blanks, held past textLength
  uint64_t blanksDropped;  // and those that did not fit
  XML_Parser parser;
  vemcth::Registry* registry;  // takes each situation as it closes
  Observed* observed;          // null when the load is not observed
};

vemcth::Place placeOf(XML_Parser parser) {
  vemcth::Place place{XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1, nullptr, 0, 0};
  place.context = XML_GetInputContext(parser, &place.offset, &place.size);
  return place;
}

// The attributes an element's handler took, or null where absent.
struct Taken {
  const char* name;
  const char* column;
  const char* value;
};

const char* keptColumn(const AbstractConfigThresh* node) {
  if (auto* key = dynamic_cast<const ConfigThreshKey*>(node)) return key->column();
  if (auto* leaf = dynamic_cast<const ConfigThreshPredicate*>(node)) return leaf->column();
  return nullptr;
}

// Tells the observer what became of the element whose start tag is being read.
void report(const VEM_ConfigThresh_t* state, vemcth::Fate fate, const char* tag, const char** attributes,
            const Taken& taken, AbstractConfigThresh* node) {
  const Observed* o = state->observed;
  if (o == nullptr) return;
  o->observer->Element({o->tagKind, fate, tag, attributes, taken.name, taken.column, taken.value, node,
                        node != nullptr ? keptColumn(node) : nullptr, o->depth, placeOf(state->parser)});
}

void reportReleased(const VEM_ConfigThresh_t* state, const AbstractConfigThresh* node, vemcth::Dropped why) {
  if (state->observed == nullptr || node == nullptr) return;
  while (node->parent() != nullptr) node = node->parent();
  state->observed->observer->Released(static_cast<const ConfigThreshKey*>(node), why);  // only keys have children
}

typedef void (*StartHandler)(VEM_ConfigThresh_t*, const char*, const char**);
typedef void (*EndHandler)(VEM_ConfigThresh_t*, const char*);

struct TagHandler_t {
  const char* tagName;
  int32_t tagLength;
  StartHandler startHandler;
  EndHandler endHandler;
};

// Releases the whole tree that `node` belongs to.
void releaseTree(AbstractConfigThresh* node) {
  if (node == nullptr) return;
  while (node->parent() != nullptr) node = node->parent();
  delete node;
}

int treeDepth(const AbstractConfigThresh* node) {
  int depth = 0;
  for (; node != nullptr; node = node->parent()) ++depth;
  return depth;
}

// Finds the column and value attributes, ignoring case; a later one wins.
void findColumnAndValue(const char** attributes, const char** column, const char** value) {
  *column = nullptr;
  *value = nullptr;
  for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
    if (ZOV_CaseCompare(a[0], vemcth::kColumnAttribute) == 0) {
      *column = a[1];
    } else if (ZOV_CaseCompare(a[0], vemcth::kValueAttribute) == 0) {
      *value = a[1];
    }
  }
}

// Ignores the key or default element just started, with its content. Text
// after it goes nowhere, as after a key that was read: the enclosing node
// becomes the last one, and a key is never a threshold's text.
void ignoreWithContent(VEM_ConfigThresh_t* state) {
  state->lastConfig = state->currentConfig;
  state->lastIsThreshold = false;
  state->skipDepth = 1;
}

void sitStart(VEM_ConfigThresh_t* state, const char* name, const char** attributes) {
  VEM_TRACE_FUNCTION(trace, "sitStart", 0x200);
  const char* situation = nullptr;
  for (const char** a = attributes; a != nullptr && a[0] != nullptr && situation == nullptr; a += 2) {
    if (ZOV_CaseCompare(a[0], vemcth::kNameAttribute) == 0) situation = a[1];
  }
  const char* named = situation;
  if (situation == nullptr) {
    situation = "DUMMY SIT";
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "situation element does not have a name attributes!");
  }
  reportReleased(state, state->currentConfig, vemcth::Dropped::kNested);
  releaseTree(state->currentConfig);
  state->outside = false;
  state->currentConfig = nullptr;
  state->lastConfig = nullptr;
  state->lastIsThreshold = false;
  ConfigThreshKey* root = new (std::nothrow) ConfigThreshKey(nullptr, nullptr, situation);
  if (root == nullptr) {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to allocate memory for %s element %s; it is ignored.", name,
                      situation);
    report(state, vemcth::Fate::kNoStorage, name, attributes, {named, nullptr, nullptr}, nullptr);
    ++state->refused;
    state->skipDepth = 1;
    trace.Exit(__LINE__);
    return;
  }
  report(state, vemcth::Fate::kNode, name, attributes, {named, nullptr, nullptr}, root);
  state->currentConfig = root;
  state->lastConfig = root;
  trace.Exit(__LINE__);
}

void sitEnd(VEM_ConfigThresh_t* state, const char* name) {
  VEM_TRACE_FUNCTION(trace, "sitEnd", 0x800);
  (void)name;
  ConfigThreshKey* root = state->currentConfig;
  if (root != nullptr) {
    if (root->text() == nullptr || state->registry->Add(root) != 0) {
      VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to allocate memory for a situation; it is ignored.");
      reportReleased(state, root, vemcth::Dropped::kRefused);
      ++state->refused;
      delete root;
    } else if (state->observed != nullptr) {
      state->observed->observer->Registered(root);
    }
  }
  state->currentConfig = nullptr;
  state->lastConfig = nullptr;
  state->lastIsThreshold = false;
  trace.Exit(__LINE__);
}

void keyStart(VEM_ConfigThresh_t* state, const char* name, const char** attributes) {
  VEM_TRACE_FUNCTION(trace, "keyStart", 0x800);
  const char* column;
  const char* value;
  findColumnAndValue(attributes, &column, &value);
  if (column == nullptr || value == nullptr) {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "key element specified without a column or value!");
  }
  if (treeDepth(state->currentConfig) >= VEM_MAX_TREE_DEPTH) {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "%s element nested deeper than %d levels; it is ignored with its content.",
                      name, VEM_MAX_TREE_DEPTH);
    report(state, vemcth::Fate::kTooDeep, name, attributes, {nullptr, column, value}, nullptr);
    ignoreWithContent(state);
    trace.Exit(__LINE__);
    return;
  }
  ConfigThreshKey* key = new (std::nothrow) ConfigThreshKey(state->currentConfig, column, value);
  // A key whose value could not be copied would match rows the file never named.
  if (key == nullptr || (value != nullptr && key->text() == nullptr) ||
      (state->currentConfig != nullptr && state->currentConfig->AppendNewConfig(key) != 0)) {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to allocate memory for %s element; it is ignored with its content.",
                      name);
    report(state, vemcth::Fate::kNoStorage, name, attributes, {nullptr, column, value}, nullptr);
    ++state->refused;
    delete key;
    ignoreWithContent(state);
    trace.Exit(__LINE__);
    return;
  }
  if (state->currentConfig == nullptr) state->outside = true;  // read, then released at its end
  report(state, state->outside ? vemcth::Fate::kOutside : vemcth::Fate::kNode, name, attributes,
         {nullptr, column, value}, key);
  state->lastConfig = key;
  state->lastIsThreshold = false;
  state->currentConfig = key;
  trace.Exit(__LINE__);
}

void keyEnd(VEM_ConfigThresh_t* state, const char* name) {
  VEM_TRACE_FUNCTION(trace, "keyEnd", 0x800);
  (void)name;
  ConfigThreshKey* closing = state->currentConfig;
  // Only keys have children, so a key's parent is always a key.
  ConfigThreshKey* parent = closing != nullptr ? static_cast<ConfigThreshKey*>(closing->parent()) : nullptr;
  if (closing != nullptr && parent == nullptr) {  // a key outside every situation
    delete closing;
    state->outside = false;
  }
  state->currentConfig = parent;
  state->lastConfig = parent;
  state->lastIsThreshold = false;
  trace.Exit(__LINE__);
}

void threshStart(VEM_ConfigThresh_t* state, const char* name, const char** attributes) {
  VEM_TRACE_FUNCTION(trace, "threshStart", 0x800);
  const char* column;
  const char* value;
  findColumnAndValue(attributes, &column, &value);
  state->lastConfig = nullptr;
  state->lastIsThreshold = false;
  if (state->currentConfig == nullptr) {  // outside every situation: nothing to attach to
    report(state, vemcth::Fate::kOutside, name, attributes, {nullptr, column, value}, nullptr);
    trace.Exit(__LINE__);
    return;
  }
  ConfigThreshPredicate* leaf =
      new (std::nothrow) ConfigThreshPredicate(state->currentConfig, column, value != nullptr ? value : "");
  if (leaf == nullptr || leaf->text() == nullptr || state->currentConfig->AppendNewConfig(leaf) != 0) {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to allocate memory for %s element; it is ignored.", name);
    report(state, vemcth::Fate::kNoStorage, name, attributes, {nullptr, column, value}, nullptr);
    ++state->refused;
    delete leaf;
    trace.Exit(__LINE__);
    return;
  }
  report(state, state->outside ? vemcth::Fate::kOutside : vemcth::Fate::kNode, name, attributes,
         {nullptr, column, value}, leaf);
  state->lastConfig = leaf;
  state->lastIsThreshold = true;
  trace.Exit(__LINE__);
}

void threshEnd(VEM_ConfigThresh_t* state, const char* name) {
  VEM_TRACE_FUNCTION(trace, "threshEnd", 0x800);
  (void)name;
  if (state->textLength > 0) {
    state->textBuffer[state->textLength] = '\0';
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_DETAIL, "Threshold = %s", state->textBuffer);
    if (state->lastIsThreshold) {
      // A leaf whose content could not be copied keeps no text and fails at every row.
      if (state->lastConfig->SetCharData(state->textBuffer) != 0) ++state->refused;
      if (state->observed != nullptr && state->observed->textDropped > 0) {
        state->observed->observer->TextCut(state->lastConfig,
                                           static_cast<size_t>(state->textLength) + state->observed->textDropped);
      }
    }
  }
  trace.Exit(__LINE__);
}

}  // namespace

// In the order of the tag table, which ElementKind follows too.
constexpr const char* vemcth::kElementNames[] = {"situation", "key", "threshold", "default", nullptr};

namespace {

const TagHandler_t tagHandlers[] = {
    {vemcth::kElementNames[0], 9, sitStart, sitEnd},
    {vemcth::kElementNames[1], 3, keyStart, keyEnd},
    {vemcth::kElementNames[2], 9, threshStart, threshEnd},
    {vemcth::kElementNames[3], 7, keyStart, keyEnd},
    {nullptr, 0, nullptr, nullptr},
};

vemcth::ElementKind kindOf(const TagHandler_t* row) {
  return row != nullptr ? static_cast<vemcth::ElementKind>(row - tagHandlers) : vemcth::ElementKind::kOther;
}

const TagHandler_t* findTagHandler(const char* name) {
  size_t length = strlen(name);
  for (const TagHandler_t* row = tagHandlers; row->tagLength != 0; ++row) {
    if (static_cast<size_t>(row->tagLength) == length && UTL1_Match(name, row->tagName, length) == 0) return row;
  }
  return nullptr;
}

void XMLCALL startElement(void* userData, const char* name, const char** attributes) {
  VEM_TRACE_LEVEL(trace, "startElement", 0x800);
  VEM_ConfigThresh_t* state = static_cast<VEM_ConfigThresh_t*>(userData);
  ++state->events;
  state->textLength = 0;
  Observed* observed = state->observed;
  if (observed != nullptr) {
    ++observed->depth;
    observed->textDropped = 0;
  }
  if (state->skipDepth > 0) {
    ++state->skipDepth;
    if (observed != nullptr) {
      observed->tagKind = kindOf(findTagHandler(name));
      report(state, vemcth::Fate::kInsideIgnored, name, attributes, {nullptr, nullptr, nullptr}, nullptr);
    }
    return;
  }
  const TagHandler_t* row = findTagHandler(name);
  if (observed != nullptr) observed->tagKind = kindOf(row);
  if (row != nullptr) {
    row->startHandler(state, name, attributes);
  } else {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Didn't find match for tag %s.", name);
    report(state, vemcth::Fate::kUnknown, name, attributes, {nullptr, nullptr, nullptr}, nullptr);
  }
}

void XMLCALL endElement(void* userData, const char* name) {
  VEM_TRACE_LEVEL(trace, "endElement", 0x800);
  VEM_ConfigThresh_t* state = static_cast<VEM_ConfigThresh_t*>(userData);
  ++state->events;
  if (state->skipDepth > 0) {
    --state->skipDepth;
  } else if (const TagHandler_t* row = findTagHandler(name)) {
    row->endHandler(state, name);
  } else {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Didn't find match for %s.", name);
  }
  if (Observed* observed = state->observed) {
    observed->observer->ElementEnd(observed->depth);
    --observed->depth;
    observed->textDropped = 0;
  }
  state->textLength = 0;
}

// Whether the piece of text being delivered comes from a character or entity
// reference: its bytes in the document start with '&' (in UTF-16 either way).
bool fromReference(XML_Parser parser) {
  int offset = 0;
  int size = 0;
  const char* context = XML_GetInputContext(parser, &offset, &size);
  if (context == nullptr || offset < 0 || offset >= size) return false;
  return context[offset] == '&' || (context[offset] == '\0' && offset + 1 < size && context[offset + 1] == '&');
}

// Collects one delivered piece of text, trimmed at both ends, up to kMaxText.
// Expat also splits a run of text where the bytes it was given end, so a piece
// that starts where the last plain piece ended (no line end, reference or
// markup between) goes on the same piece: blanks inside it stay, wherever a
// read chunk ends. Its trailing blanks wait in the buffer, past textLength,
// until more text of the piece comes.
void XMLCALL charData(void* userData, const char* characters, int count) {
  VEM_ConfigThresh_t* state = static_cast<VEM_ConfigThresh_t*>(userData);
  ++state->events;
  XML_Index start = XML_GetCurrentByteIndex(state->parser);
  bool plain = !(count == 1 && characters[0] == '\n') && !fromReference(state->parser);
  bool goesOn = plain && state->pieceOpen && start == state->pieceEnd;
  state->pieceOpen = plain;
  state->pieceEnd = start + XML_GetCurrentByteCount(state->parser);
  if (!goesOn) {
    state->pieceHasText = false;
    state->blanksHeld = 0;
    state->blanksDropped = 0;
  }
  const char* begin = characters;
  const char* end = characters + count;
  if (!state->pieceHasText) {
    while (begin < end && isspace(static_cast<unsigned char>(*begin))) ++begin;
  }
  const char* last = end;
  while (last > begin && isspace(static_cast<unsigned char>(last[-1]))) --last;
  if (last > begin) {
    // Text: the blanks held before it are inside the piece after all.
    state->textLength = static_cast<int16_t>(state->textLength + state->blanksHeld);
    uint64_t dropped = state->blanksDropped;
    state->blanksHeld = 0;
    state->blanksDropped = 0;
    int length = static_cast<int>(last - begin);
    if (state->textLength + length > kMaxText) {
      dropped += static_cast<uint64_t>(state->textLength + length - kMaxText);
      length = kMaxText - state->textLength;
    }
    if (state->observed != nullptr) state->observed->textDropped += dropped;
    if (length > 0) {
      memcpy(state->textBuffer + state->textLength, begin, static_cast<size_t>(length));
      state->textLength = static_cast<int16_t>(state->textLength + length);
    }
    state->pieceHasText = true;
  }
  if (!state->pieceHasText || last == end) return;
  int blanks = static_cast<int>(end - last);
  int room = kMaxText - state->textLength - state->blanksHeld;
  int kept = blanks < room ? blanks : room;
  memcpy(state->textBuffer + state->textLength + state->blanksHeld, last, static_cast<size_t>(kept));
  state->blanksHeld = static_cast<int16_t>(state->blanksHeld + kept);
  state->blanksDropped += static_cast<uint64_t>(blanks - kept);
}

// A comment, for the observer of an observed load: counted as progress, as
// the default handler counts it in a load nobody observes.
void XMLCALL comment(void* userData, const XML_Char* text) {
  VEM_ConfigThresh_t* state = static_cast<VEM_ConfigThresh_t*>(userData);
  ++state->events;
  state->observed->observer->Comment(text, placeOf(state->parser));
}

// Counts what Expat reports outside elements and text (comments, processing
// instructions, declarations, white space around the document element), so that
// parseData sees progress there too and gathers only inside one token.
void XMLCALL otherMarkup(void* userData, const char*, int) { ++static_cast<VEM_ConfigThresh_t*>(userData)->events; }

// Reads not yet given to the parser. A call in which the parser reported
// nothing ended inside one token (a huge attribute or comment), and Expat reads
// such a token again from its start on every call. So while the parser makes
// no progress, reads are held until they are as many bytes as it was given
// since its last progress: the bytes it rescans double from call to call, the
// token costs linear time, and what is held never exceeds the token plus two chunks.
struct Held {
  char* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  ~Held() { free(bytes); }
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Appends `count` bytes, growing to `wanted` bytes at once when it must grow.
  // False, with nothing changed, when the storage cannot be obtained.
  bool Append(const char* data, size_t count, size_t wanted) {
    if (size + count > capacity) {
      size_t grown = wanted > size + count ? wanted : size + count;
      void* bigger = realloc(bytes, grown);
      if (bigger == nullptr) return false;
      bytes = static_cast<char*>(bigger);
      capacity = grown;
    }
    memcpy(bytes + size, data, count);
    size += count;
    return true;
  }
};

// Longest run held for one call: XML_Parse takes an int length.
const size_t kMaxGather = size_t{1} << 30;

// Feeds `source` to `parser` in chunks; 0, an errno, a parser error code,
// VEM_STATUS_FILE_CHANGED, or VEM_STATUS_NO_STORAGE when storage was refused
// during the load. Every byte read reaches the parser in order, or the load
// ends. What the agent log is to be told goes into *told.
int32_t parseData(XML_Parser parser, vemcth::Source* source, vemcth::Told* told) {
  VEM_TRACE_FUNCTION(trace, "parserData", 0x800);
  const char* path = source->name();
  int32_t opened = source->Open();
  if (opened != 0) {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to open user threshold file: %s", path);
    told->openError = opened;
    return trace.Exit(__LINE__, opened);
  }
  const VEM_ConfigThresh_t* state = static_cast<const VEM_ConfigThresh_t*>(XML_GetUserData(parser));
  vemcth::ReadObserver* observer = state->observed != nullptr ? state->observed->observer : nullptr;
  int32_t result = 0;
  char buffer[kReadChunk];
  Held held;
  size_t stalled = 0;  // bytes given since the parser last reported something; > 0 gathers
  bool final = false;
  while (!final) {
    int32_t readError = 0;
    size_t count = source->Read(buffer, sizeof buffer, &final, &readError);
    const char* piece = buffer;
    if (stalled > 0) {
      size_t target = stalled < kMaxGather ? stalled : kMaxGather;
      if (!held.Append(buffer, count, target + kReadChunk)) {
        VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to allocate memory to read %s; reading stops.", path);
        result = VEM_STATUS_NO_STORAGE;
        told->stopped = true;
        break;
      }
      if (held.size < target && !final) continue;
      piece = held.bytes;
      count = held.size;
    }
    uint32_t before = state->events;
    // After a failed read the bytes that came are parsed, but not as the file's end.
    if ((readError == 0 || count > 0) && XML_Parse(parser, piece, static_cast<int>(count), final && readError == 0) == 0) {
      XML_Error code = XML_GetErrorCode(parser);
      result = static_cast<int32_t>(code);
      const XML_LChar* description = XML_ErrorString(code);
      snprintf(told->parseError, sizeof told->parseError, "Parse error %s in %s, line %llu",
               description != nullptr ? description : "(unknown error)", path,
               static_cast<unsigned long long>(XML_GetCurrentLineNumber(parser)));
      VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "%s", told->parseError);
      if (observer != nullptr) observer->ParseError(static_cast<int>(code), placeOf(parser));
      final = true;
    } else if (readError != 0) {
      VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to read user threshold file: %s", path);
      if (observer != nullptr) observer->ReadFailed(readError);
      told->readError = readError;
      result = readError;
    }
    held.size = 0;
    stalled = state->events == before ? stalled + count : 0;
  }
  if (state->refused > 0 && result == 0) result = VEM_STATUS_NO_STORAGE;
  return trace.Exit(__LINE__, result);
}

// One load, under the trace of the function that makes it.
int32_t load(const vemcth::TakenLevel& trace, vemcth::Source* source, vemcth::Registry* registry,
             vemcth::ReadObserver* observer) {
  VEM_ConfigThresh_t state;
  memset(&state, 0, sizeof state);
  state.registry = registry;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to allocate memory for the XML parser.");
    vemcth::TellNotLoaded("the XML parser", source->name());
    return VEM_STATUS_NO_STORAGE;
  }
  XML_SetElementHandler(parser, startElement, endElement);
  XML_SetCharacterDataHandler(parser, charData);
  XML_SetDefaultHandlerExpand(parser, otherMarkup);  // internal entities still expand into the text
  XML_SetUserData(parser, &state);
  state.parser = parser;
  Observed observed{observer, vemcth::ElementKind::kOther, 0, 0};
  if (observer != nullptr) {
    state.observed = &observed;
    XML_SetCommentHandler(parser, comment);  // the agent's load leaves comments to the default handler
  }
  vemcth::Told told;
  memset(&told, 0, sizeof told);
  int32_t status = parseData(parser, source, &told);
  XML_ParserFree(parser);
  reportReleased(&state, state.currentConfig, vemcth::Dropped::kUnfinished);
  releaseTree(state.currentConfig);  // the situation open when a parse error struck
  vemcth::Tell(told, source->name(), state.refused);
  return status;
}

// The agent's registry: created by its first start-up, never freed.
vemcth::Registry* sitlist = nullptr;

}  // namespace

vemcth::Registry::Registry() : byName_(MUZOV_strcmp, 50) {}

vemcth::Registry* vemcth::Registry::Create() { return new (std::nothrow) Registry; }

vemcth::Registry::~Registry() {
  for (size_t i = 0; i < count_; ++i) delete roots_[i];
  free(roots_);
}

int32_t vemcth::Registry::Add(ConfigThreshKey* root) {
  if (count_ == capacity_) {
    size_t capacity = capacity_ == 0 ? 50 : 2 * capacity_;
    void* grown = capacity_ == 0 ? malloc(capacity * sizeof *roots_) : realloc(roots_, capacity * sizeof *roots_);
    if (grown == nullptr) return VEM_STATUS_NO_STORAGE;
    roots_ = static_cast<ConfigThreshKey**>(grown);
    capacity_ = capacity;
  }
  int status = byName_.AddEntry(const_cast<char*>(root->text()), root);
  if (status != 0) return status;
  roots_[count_++] = root;
  return 0;
}

ConfigThreshKey* vemcth::Registry::Find(const char* name) const {
  return static_cast<ConfigThreshKey*>(byName_.FindEntry(const_cast<char*>(name)));
}

int32_t vemcth::Load(Source* source, Registry* registry, ReadObserver* observer) {
  VEM_TRACE_FUNCTION(trace, "VEM_InitializePredicateParser", 0x200);
  return trace.Exit(__LINE__, load(trace, source, registry, observer));
}

int32_t vemcth::InitializeOnce(Registry** registry) {
  VEM_TRACE_FUNCTION(trace, "VEM_InitializePredicateParser", 0x200);
  if (*registry != nullptr) return trace.Exit(__LINE__, 0);
  const char* path = UTL1_GetEnv("MUZOV_THRESHOLDS", "sitthres.xml");
  *registry = Registry::Create();
  if (*registry == nullptr) {
    // The next call tries again; until one succeeds, this one's loss is the agent's.
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to allocate memory for sitlist.");
    vemcth::TellNotLoaded("the situation registry", path);
    return trace.Exit(__LINE__, VEM_STATUS_NO_STORAGE);
  }
  FileSource file(path);
  return trace.Exit(__LINE__, load(trace, &file, *registry, nullptr));
}

ZOV_Predicate* vemcth::GetPredicate(Registry* registry, const ZOV_Situation* situation, ZOV_Predicate* predicate) {
  VEM_TRACE_FUNCTION(trace, "VEM_GetPredicate", 0x200);
  if (registry == nullptr || situation == nullptr || predicate == nullptr) return trace.Exit(__LINE__, predicate);
  ConfigThreshKey* root = registry->Find(situation->name);
  if (root == nullptr) return trace.Exit(__LINE__, predicate);
  ZOV_ConfigurablePredicate* wrapper = new (std::nothrow) ZOV_ConfigurablePredicate(predicate, root);
  if (wrapper == nullptr) {
    VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR,
                      "Unable to allocate memory for ZOV_ConfigurablePredicate, using situation predicates");
    return trace.Exit(__LINE__, predicate);
  }
  VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_STATE, "Using local thresholds to override situation thresholds.");
  return trace.Exit(__LINE__, static_cast<ZOV_Predicate*>(wrapper));
}

// The agent's entry points: the same over the one registry of the process.
extern "C" int32_t VEM_InitializePredicateParser(void) { return vemcth::InitializeOnce(&sitlist); }

extern "C" ZOV_Predicate* VEM_GetPredicate(const ZOV_Situation* situation, ZOV_Predicate* predicate) {
  return vemcth::GetPredicate(sitlist, situation, predicate);
}
