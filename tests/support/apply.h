// Loads a threshold file from memory through the real loader, into a
// registry of its own, and applies every registered tree to a few rows
// through the stand-in agent and predicate; then releases it all.
// Shared by the fuzzer and by the test that replays inputs that once crashed.
#ifndef VEMCTH_FUZZ_APPLY_H_
#define VEMCTH_FUZZ_APPLY_H_

#include <stddef.h>
#include <stdint.h>

// Returns the loader's status.
int32_t LoadAndApply(const char* bytes, size_t size);

#endif  // VEMCTH_FUZZ_APPLY_H_
