#include "alloc_hooks.h"

#include <expat.h>
#include <stdlib.h>

#include <atomic>
#include <new>

extern "C" void* __real_malloc(size_t size);

namespace {

std::atomic<long> allocations{0};
std::atomic<int> failNewIn{0};  // counts down nothrow allocations; fails at 1
std::atomic<bool> failMalloc{false};
std::atomic<bool> failParserCreate{false};

void* Allocate(size_t size) {
  ++allocations;
  return __real_malloc(size != 0 ? size : 1);
}

bool FailThisNew() {
  int left = failNewIn.load();
  while (left > 0 && !failNewIn.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

}  // namespace

namespace alloc_hooks {

long Count() { return allocations.load(); }
void FailNextNew() { failNewIn = 1; }
void FailNthNew(int n) { failNewIn = n; }
void FailNextMalloc() { failMalloc = true; }
void FailNextParserCreate() { failParserCreate = true; }

}  // namespace alloc_hooks

extern "C" void* __wrap_malloc(size_t size) {
  if (failMalloc.exchange(false)) return nullptr;
  ++allocations;
  return __real_malloc(size);
}

extern "C" XML_Parser __real_XML_ParserCreate(const XML_Char* encoding);
extern "C" XML_Parser __wrap_XML_ParserCreate(const XML_Char* encoding) {
  if (failParserCreate.exchange(false)) return nullptr;
  return __real_XML_ParserCreate(encoding);
}

void* operator new(size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return FailThisNew() ? nullptr : Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return FailThisNew() ? nullptr : Allocate(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
