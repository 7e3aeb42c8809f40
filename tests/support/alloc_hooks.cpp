/*
 * Counts allocations and makes chosen ones fail, along with chosen reads, parser creations and
 * fdopen calls. The __wrap_ functions take the calls of the test program's code and hand what they
 * don't refuse to the __real_ ones. A test arms a countdown through the alloc_hooks functions; the
 * hooks lower it call by call and act when it stands at 1. The state is shared by the whole
 * process, so an armed countdown outlives the test that set it unless it runs out or is set again.
 */
#include "alloc_hooks.h"

#include <errno.h>
#include <expat.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define ALLOC_HOOKS_REPLACE_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Tested in a nested #if because a preprocessor without __has_feature could not parse the call,
// even behind a defined() in the same condition.
#define ALLOC_HOOKS_REPLACE_NEW 0
#endif
#endif
#ifndef ALLOC_HOOKS_REPLACE_NEW
#define ALLOC_HOOKS_REPLACE_NEW 1
#endif

extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_realloc(void* block, size_t size);
extern "C" void __real_free(void* block);
extern "C" size_t __real_fread(void* buffer, size_t size, size_t count, FILE* file);
extern "C" int __real_ferror(FILE* file);
extern "C" int __real_XML_Parse(XML_Parser parser, const char* bytes, int length, int final);

namespace {

// Constant-initialized like the other counters, so an operator new that runs while other units'
// statics are being set up already finds it valid.
std::atomic<long> allocations{0};
std::atomic<int> failNewIn{0};  // counts down nothrow allocations; fails at 1
std::atomic<int> failMallocIn{0};  // counts down mallocs; fails at 1
std::atomic<bool> failParserCreate{false};
std::atomic<int> failReallocIn{0};  // counts down reallocs; fails at 1
std::atomic<size_t> largestRealloc{0};
std::atomic<long> frees{0};
std::atomic<int> failReadIn{0};  // counts down freads; fails at 1
std::atomic<int> failReadError{0};
std::atomic<size_t> failReadKept{0};
std::atomic<FILE*> failedStream{nullptr};  // the stream the failed read left in error
std::atomic<int> reads{0};
std::atomic<int> actionIn{0};  // counts down freads; runs the action at 1
void (*readAction)(void*) = nullptr;
void* readActionContext = nullptr;
const int kMaxParseCalls = 64;
// A fixed array, so that recording a call allocates nothing and leaves the counts alone.
alloc_hooks::ParseCall parseCalls[kMaxParseCalls];
std::atomic<int> parseCallCount{0};
std::atomic<int> failPointIn{0};  // counts down fault points; fails at 1
std::atomic<bool> pointPersistent{false};
std::atomic<bool> pointsFailing{false};  // a persistent failure has begun
std::atomic<bool> pointFailed{false};

// Counts `countdown` down by one when it is above 0; true when it reaches 0.
bool CountDown(std::atomic<int>& countdown) {
  // From 3, successive calls see 3, 2 and 1, and the last returns true; at 0 nothing changes. A
  // failed exchange reloads `left`, so when threads race just one of them takes the step from 1 to
  // 0.
  int left = countdown.load();
  while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

// Whether this fault point fails.
bool FailThisPoint() {
  // Once a persistent failure has begun the countdown is spent, so this flag is what keeps later
  // points failing.
  if (pointsFailing.load()) return true;
  if (!CountDown(failPointIn)) return false;
  pointFailed = true;
  if (pointPersistent.load()) pointsFailing = true;
  return true;
}

#if ALLOC_HOOKS_REPLACE_NEW
void* Allocate(size_t size) {
  ++allocations;
  // Calls the real malloc so that a new is counted once and uses up no malloc countdown or second
  // fault point. malloc(0) may return null, which the callers would take for a failure, hence at
  // least 1 byte.
  return __real_malloc(size != 0 ? size : 1);
}

// A new refused by its own countdown is not counted as a fault point, since || stops there; the
// malloc, realloc and parser hooks work the same way.
bool FailThisNew() { return CountDown(failNewIn) || FailThisPoint(); }
#endif

}  // namespace

namespace alloc_hooks {

bool NewIsHooked() { return ALLOC_HOOKS_REPLACE_NEW != 0; }
long Count() { return allocations.load(); }
void FailNextNew() { failNewIn = 1; }
void FailNthNew(int n) { failNewIn = n; }
void FailNextMalloc() { failMallocIn = 1; }
void FailNthMalloc(int n) { failMallocIn = n; }
void FailNextParserCreate() { failParserCreate = true; }
void FailNthRealloc(int n) { failReallocIn = n; }
bool ReallocFailurePending() { return failReallocIn.load() > 0; }
size_t LargestRealloc() { return largestRealloc.load(); }
void ResetLargestRealloc() { largestRealloc = 0; }
long Live() { return allocations.load() - frees.load(); }
void BeforeNthRead(int n, void (*action)(void*), void* context) {
  readAction = action;
  readActionContext = context;
  // Armed last, so that the fread that reaches the end of the countdown finds the action and its
  // context in place.
  actionIn = n;
}
void FailNthRead(int n, int error, size_t kept) {
  failReadError = error;
  failReadKept = kept;
  failReadIn = n;
}
int Reads() { return reads.load(); }
// Clears records, not countdowns: a read failure or action armed earlier is still to come.
void ResetReads() {
  reads = 0;
  parseCallCount = 0;
  failedStream = nullptr;
}
void FailPoint(int n, bool persistent) {
  pointFailed = false;
  pointsFailing = false;
  pointPersistent = persistent;
  failPointIn = n;
}
bool PointFailed() { return pointFailed.load(); }
// Leaves pointFailed as it is, so a test can stop the failures first and ask PointFailed
// afterwards.
void StopFailing() {
  failPointIn = 0;
  pointsFailing = false;
  pointPersistent = false;
}
// The counter runs on past the array while further calls go unrecorded, so after 70 calls *count
// is 64.
const ParseCall* ParseCalls(int* count) {
  *count = parseCallCount.load() < kMaxParseCalls ? parseCallCount.load() : kMaxParseCalls;
  return parseCalls;
}

}  // namespace alloc_hooks

extern "C" void* __wrap_malloc(size_t size) {
  if (CountDown(failMallocIn) || FailThisPoint()) return nullptr;
  ++allocations;
  return __real_malloc(size);
}

extern "C" void* __wrap_realloc(void* block, size_t size) {
  // The maximum is raised before the failure is decided, so a refused request counts too.
  size_t largest = largestRealloc.load();
  while (size > largest && !largestRealloc.compare_exchange_weak(largest, size)) {
  }
  if (CountDown(failReallocIn) || FailThisPoint()) return nullptr;
  void* grown = __real_realloc(block, size);
  // Only a realloc of null makes a new block; resizing an old one must not count, as a single free
  // will end it.
  if (block == nullptr && grown != nullptr) ++allocations;
  return grown;
}

extern "C" void __wrap_free(void* block) {
  if (block != nullptr) ++frees;
  __real_free(block);
}

extern "C" size_t __wrap_fread(void* buffer, size_t size, size_t count, FILE* file) {
  ++reads;
  // Runs before the failure check, so the action can itself arm a failure for this very fread.
  if (CountDown(actionIn)) readAction(readActionContext);
  if (CountDown(failReadIn)) {
    // With size 4, count 8 and kept 10, 10 of the 32 bytes are read and the result is 2 whole
    // items.
    size_t kept = failReadKept.load() < size * count ? failReadKept.load() : size * count;
    size_t got = kept > 0 ? __real_fread(buffer, 1, kept, file) : 0;
    failedStream = file;
    // Set after the real read, which may change errno itself.
    errno = failReadError.load();
    return size != 0 ? got / size : 0;
  }
  return __real_fread(buffer, size, count, file);
}

extern "C" int __wrap_ferror(FILE* file) { return file == failedStream.load() ? 1 : __real_ferror(file); }

extern "C" int __wrap_XML_Parse(XML_Parser parser, const char* bytes, int length, int final) {
  int call = parseCallCount++;
  if (call < kMaxParseCalls) parseCalls[call] = {length, final != 0};
  return __real_XML_Parse(parser, bytes, length, final);
}

extern "C" XML_Parser __real_XML_ParserCreate(const XML_Char* encoding);
extern "C" XML_Parser __wrap_XML_ParserCreate(const XML_Char* encoding) {
  // The exchange disarms the request as it reads it, so one request fails one creation.
  if (failParserCreate.exchange(false) || FailThisPoint()) return nullptr;
  return __real_XML_ParserCreate(encoding);
}

extern "C" FILE* __real_fdopen(int descriptor, const char* mode);
extern "C" FILE* __wrap_fdopen(int descriptor, const char* mode) {
  if (FailThisPoint()) {
    errno = ENOMEM;
    return nullptr;
  }
  FILE* stream = __real_fdopen(descriptor, mode);
  // A new stream where a failed one was is not in error.
  FILE* expected = stream;
  // When fdopen itself failed, this at most swaps null for null and leaves another stream's mark
  // alone.
  failedStream.compare_exchange_strong(expected, nullptr);
  return stream;
}

#if ALLOC_HOOKS_REPLACE_NEW
void* operator new(size_t size) {
  // The throwing form answers to fault points alone; FailNextNew and FailNthNew don't touch it.
  if (FailThisPoint()) throw std::bad_alloc();
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return FailThisNew() ? nullptr : Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return FailThisNew() ? nullptr : Allocate(size); }
// This free is the wrapped one, which counts the block and so balances Allocate's count in Live.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
#endif
