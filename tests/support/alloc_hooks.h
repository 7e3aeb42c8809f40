// Allocation counting and failure injection for tests. Counts every operator
// new in the process and every malloc made by code linked into the test
// program (the module's units are; the wrap happens at link time).
#ifndef VEMCTH_TESTS_ALLOC_HOOKS_H_
#define VEMCTH_TESTS_ALLOC_HOOKS_H_

namespace alloc_hooks {

// Allocations counted since the process started.
long Count();
// Makes the next nothrow operator new, the form the module uses, return null.
void FailNextNew();
// Makes the n-th nothrow operator new from now (1 is the next) return null.
void FailNthNew(int n);
// Makes the next malloc from code in the test program fail.
void FailNextMalloc();
// Makes the next XML_ParserCreate fail.
void FailNextParserCreate();

}  // namespace alloc_hooks

#endif  // VEMCTH_TESTS_ALLOC_HOOKS_H_
