// The stand-in trace facility: resolves levels per trace name, caches them in
// the caller's descriptors and writes events and messages as single lines.
// Nothing it calls lets an exception out through its C interface: storage it
// cannot obtain, or a sink of the caller's that throws, costs that one event,
// message or cached level, never the caller.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dwo.h"
#include "escape.h"
#include "trace_control.h"
#include "trc1.h"

namespace {

struct NamedLevel {
  std::string name;
  uint32_t level;
};

struct Setting {
  uint32_t global = 0;
  std::vector<NamedLevel> named;
};

// All mutable facility state, guarded by `mutex`.
struct Facility {
  std::mutex mutex;
  bool configured = false;
  Setting setting;
  std::vector<int32_t*> initWords;  // every unit seen by TRC1_Sync
  FILE* stream = nullptr;
  void (*sink)(void*, const char*) = nullptr;
  void* sinkContext = nullptr;
  void (*recordSink)(void*, const standin::TraceRecord&) = nullptr;
  void* recordContext = nullptr;
};

std::atomic<uint64_t> syncCount{0};

// Built in storage of its own, which its construction does not ask for more
// of, and never destroyed: units may trace during exit.
Facility& TheFacility() {
  alignas(Facility) static unsigned char storage[sizeof(Facility)];
  static Facility* facility = new (storage) Facility;
  return *facility;
}

bool ParseSetting(const char* text, Setting* out) {
  Setting setting;
  std::string all = text != nullptr ? text : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(start, end - start);
    size_t first = item.find_first_not_of(" \t");
    size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (!item.empty()) {
      size_t equals = item.find('=');
      uint32_t mask = 0;
      if (equals == std::string::npos) {
        if (standin::ParseTraceLevels(item.c_str(), &mask) != 0) return false;
        setting.global = mask;
      } else {
        std::string name = item.substr(0, equals);
        if (name.empty() || standin::ParseTraceLevels(item.c_str() + equals + 1, &mask) != 0) return false;
        setting.named.push_back(NamedLevel{name, mask});
      }
    }
    start = end + 1;
  }
  *out = std::move(setting);
  return true;
}

// ParseSetting, with storage that cannot be obtained taken as a setting that
// cannot be used.
bool ParsedSetting(const char* text, Setting* out) {
  try {
    return ParseSetting(text, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Reads DWO_TRACE once; caller holds the mutex.
void Configure(Facility& facility) {
  if (facility.configured) return;
  facility.configured = true;
  const char* text = getenv("DWO_TRACE");
  if (text != nullptr && !ParsedSetting(text, &facility.setting)) {
    char escaped[512];
    standin::EscapeText(text, escaped, sizeof escaped);
    fprintf(stderr, "dwo: DWO_TRACE ignored: cannot use \"%s\"\n", escaped);
  }
  const char* path = getenv("DWO_TRACE_FILE");
  if (path != nullptr && *path != '\0') facility.stream = fopen(path, "a");
}

uint32_t LevelFor(const Setting& setting, const char* name) {
  for (const NamedLevel& named : setting.named) {
    if (name != nullptr && named.name == name) return named.level;
  }
  return setting.global;
}

// Remembers the unit whose init word `word` is, so that SetTraceLevels makes
// its descriptors sync again; false when that cannot be remembered. Caller
// holds the mutex.
bool RememberUnit(Facility& facility, int32_t* word) {
  for (int32_t* seen : facility.initWords) {
    if (seen == word) return true;
  }
  try {
    facility.initWords.push_back(word);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Hands `record` to the record sink; false when none is set.
bool SendRecord(const standin::TraceRecord& record) {
  Facility& facility = TheFacility();
  std::lock_guard<std::mutex> guard(facility.mutex);
  if (facility.recordSink == nullptr) return false;
  facility.recordSink(facility.recordContext, record);
  return true;
}

void WriteLine(const TRC1_Descriptor* d, int line, const char* what, bool isMessage) {
  char escaped[16384];
  standin::EscapeText(what, escaped, sizeof escaped);
  const char* file = d->unit != nullptr && d->unit->fileName != nullptr ? d->unit->fileName : "?";
  const char* name = d->name != nullptr ? d->name : "?";
  char text[sizeof escaped + 512];
  snprintf(text, sizeof text, "%s:%d %s%s %s", file, line, name, isMessage ? ":" : "", escaped);
  Facility& facility = TheFacility();
  std::lock_guard<std::mutex> guard(facility.mutex);
  Configure(facility);
  if (facility.sink != nullptr) {
    facility.sink(facility.sinkContext, text);
  } else {
    FILE* stream = facility.stream != nullptr ? facility.stream : stderr;
    fprintf(stream, "%s\n", text);
    fflush(stream);
  }
}

}  // namespace


int standin::ParseTraceLevels(const char* text, uint32_t* mask) {
  if (text == nullptr || mask == nullptr) return -1;
  static const struct {
    const char* name;
    uint32_t bits;
  } kNames[] = {{"error", TRC1_LEVEL_ERROR},   {"flow", TRC1_LEVEL_FLOW}, {"state", TRC1_LEVEL_STATE},
                {"detail", TRC1_LEVEL_DETAIL}, {"all", 0xffffffffu},      {"none", 0}};
  uint32_t result = 0;
  bool any = false;
  const char* p = text;
  while (true) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* end = p + strcspn(p, ",+");
    const char* last = end;
    while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
    size_t length = static_cast<size_t>(last - p);
    if (length == 0) return -1;
    bool known = false;
    for (const auto& entry : kNames) {
      if (strlen(entry.name) == length && strncasecmp(p, entry.name, length) == 0) {
        result |= entry.bits;
        known = true;
        break;
      }
    }
    if (!known) {
      if (length < 3 || length > 10 || p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) return -1;
      uint32_t value = 0;
      for (const char* q = p + 2; q < last; ++q) {
        int digit;
        if (*q >= '0' && *q <= '9') {
          digit = *q - '0';
        } else if (*q >= 'a' && *q <= 'f') {
          digit = *q - 'a' + 10;
        } else if (*q >= 'A' && *q <= 'F') {
          digit = *q - 'A' + 10;
        } else {
          return -1;
        }
        value = value * 16 + static_cast<uint32_t>(digit);
      }
      result |= value;
    }
    any = true;
    if (*end == '\0') break;
    p = end + 1;
  }
  if (!any) return -1;
  *mask = result;
  return 0;
}

int standin::SetTraceLevels(const char* setting) {
  Setting parsed;
  if (!ParsedSetting(setting, &parsed)) return -1;
  Facility& facility = TheFacility();
  std::lock_guard<std::mutex> guard(facility.mutex);
  Configure(facility);
  facility.setting = std::move(parsed);
  // Modules read init words without the mutex, so they change atomically.
  for (int32_t* word : facility.initWords) {
    int32_t next = __atomic_load_n(word, __ATOMIC_RELAXED) + 1;
    __atomic_store_n(word, next == 0 ? 1 : next, __ATOMIC_RELAXED);  // 0 is the stamp of a descriptor never synced
  }
  return 0;
}

void standin::SetTraceSink(void (*sink)(void*, const char*), void* context) {
  Facility& facility = TheFacility();
  std::lock_guard<std::mutex> guard(facility.mutex);
  facility.sink = sink;
  facility.sinkContext = context;
}

void standin::SetTraceRecordSink(void (*sink)(void*, const TraceRecord&), void* context) {
  Facility& facility = TheFacility();
  std::lock_guard<std::mutex> guard(facility.mutex);
  facility.recordSink = sink;
  facility.recordContext = context;
}

void standin::SetTraceStream(FILE* stream) {
  Facility& facility = TheFacility();
  std::lock_guard<std::mutex> guard(facility.mutex);
  Configure(facility);
  facility.stream = stream;
}

uint64_t standin::TraceSyncCount(void) { return syncCount.load(); }

extern "C" {

uint32_t TRC1_Sync(TRC1_Descriptor* d) {
  syncCount.fetch_add(1);
  if (d == nullptr) return 0;
  try {
    Facility& facility = TheFacility();
    std::lock_guard<std::mutex> guard(facility.mutex);
    Configure(facility);
    uint32_t level = LevelFor(facility.setting, d->name);
    // Modules read the cache without the mutex: the level is stored first and
    // the stamp published after it with release order, so a reader that sees
    // the new stamp sees the new level too. A unit that cannot be remembered
    // gets no stamp, since a later SetTraceLevels could not renew it: its
    // descriptors keep asking.
    __atomic_store_n(&d->level, static_cast<intptr_t>(level), __ATOMIC_RELAXED);
    if (d->initWord != nullptr && RememberUnit(facility, d->initWord)) {
      __atomic_store_n(&d->stamp, static_cast<intptr_t>(__atomic_load_n(d->initWord, __ATOMIC_RELAXED)),
                       __ATOMIC_RELEASE);
    }
    return level;
  } catch (...) {  // the mutex could not be taken: nothing is traced
    return 0;
  }
}

int TRC1_Event(TRC1_Descriptor* d, int line, int kind, ...) {
  if (d == nullptr) return -1;
  intptr_t value = 0;
  if (kind == TRC1_EVENT_EXIT_VALUE) {
    va_list args;
    va_start(args, kind);
    value = va_arg(args, intptr_t);
    va_end(args);
  }
  standin::TraceRecord::Kind recordKind = kind == TRC1_EVENT_ENTRY        ? standin::TraceRecord::kEntry
                                          : kind == TRC1_EVENT_EXIT_VALUE ? standin::TraceRecord::kExitValue
                                                                          : standin::TraceRecord::kExit;
  try {
    if (SendRecord({d, line, recordKind, value, nullptr})) return 0;
    char what[64];
    if (kind == TRC1_EVENT_ENTRY) {
      snprintf(what, sizeof what, "entry");
    } else if (kind == TRC1_EVENT_EXIT_VALUE) {
      snprintf(what, sizeof what, "exit 0x%llx", static_cast<unsigned long long>(static_cast<uintptr_t>(value)));
    } else {
      snprintf(what, sizeof what, "exit");
    }
    WriteLine(d, line, what, false);
    return 0;
  } catch (...) {  // a sink that threw, or a mutex that could not be taken: the event is lost
    return -1;
  }
}

int TRC1_Printf(TRC1_Descriptor* d, int line, const char* format, ...) {
  if (d == nullptr || format == nullptr) return -1;
  char text[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  try {
    if (SendRecord({d, line, standin::TraceRecord::kMessage, 0, text})) return 0;
    WriteLine(d, line, text, true);
    return 0;
  } catch (...) {  // a sink that threw, or a mutex that could not be taken: the message is lost
    return -1;
  }
}

}  // extern "C"
