// Allocation counting and failure injection for tests. Counts every operator
// new in the process and every malloc made by code linked into the test
// program (the module's units are; the wrap happens at link time), and sees
// the reallocs of that code.
#ifndef VEMCTH_TESTS_ALLOC_HOOKS_H_
#define VEMCTH_TESTS_ALLOC_HOOKS_H_

#include <stddef.h>

namespace alloc_hooks {

// Whether operator new is replaced here, so that FailNextNew and FailNthNew
// work and Count sees it. ThreadSanitizer's runtime defines operator new
// itself; in that build only mallocs are counted.
bool NewIsHooked();
// Allocations counted since the process started.
long Count();
// Makes the next nothrow operator new, the form the module uses, return null.
void FailNextNew();
// Makes the n-th nothrow operator new from now (1 is the next) return null.
void FailNthNew(int n);
// Makes the next malloc from code in the test program fail.
void FailNextMalloc();
// Makes the n-th malloc from code in the test program (1 is the next) fail.
void FailNthMalloc(int n);
// Makes the n-th realloc from code in the test program (1 is the next) fail.
void FailNthRealloc(int n);
// Whether a realloc failure asked for is still to come.
bool ReallocFailurePending();
// The largest size a realloc from code in the test program asked for since
// the last ResetLargestRealloc.
size_t LargestRealloc();
void ResetLargestRealloc();
// Makes the next XML_ParserCreate fail.
void FailNextParserCreate();
// Blocks allocated and not yet freed: allocations counted less the frees of
// code in the test program (operator delete among them).
long Live();

// Fault points: every operator new of either form (where NewIsHooked), every
// malloc and realloc of code in the test program, XML_ParserCreate and fdopen.
// Makes the n-th point from now (1 is the next) fail, and with `persistent`
// every point after it too, until StopFailing: a nothrow new, malloc, realloc
// or the parser's creation gives null, a throwing new throws std::bad_alloc,
// fdopen gives null with ENOMEM.
void FailPoint(int n, bool persistent);
// Whether a point failed since the last FailPoint.
bool PointFailed();
void StopFailing();

// Reading the threshold file, as the module does it through fread.
// Makes the n-th fread from now (1 is the next) return `kept` bytes (read
// as usual, nothing by default) and leave its stream in error with `error` in errno.
void FailNthRead(int n, int error, size_t kept = 0);
// Runs `action(context)` just before the n-th fread from now (1 is the next).
void BeforeNthRead(int n, void (*action)(void*), void* context);
// freads since the last ResetReads.
int Reads();
void ResetReads();
// What each XML_Parse since the last ResetReads was given: its length, and
// whether it was the final call.
struct ParseCall {
  int length;
  bool final;
  bool operator==(const ParseCall& other) const { return length == other.length && final == other.final; }
};
const ParseCall* ParseCalls(int* count);

}  // namespace alloc_hooks

#endif  // VEMCTH_TESTS_ALLOC_HOOKS_H_
