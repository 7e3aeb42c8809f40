// Loads a threshold file afresh through the real loader and applies every
// registered tree to a few rows through the stand-in agent and predicate.
// Shared by the fuzzer and by the test that replays inputs that once crashed.
#ifndef VEMCTH_FUZZ_APPLY_H_
#define VEMCTH_FUZZ_APPLY_H_

#include <stdint.h>

#include <string>

// Returns the loader's status.
int32_t LoadAndApply(const std::string& path);

#endif  // VEMCTH_FUZZ_APPLY_H_
