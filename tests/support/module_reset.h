// Starting the module afresh, for the tests, the benchmarks and the fuzzer:
// the module reads its threshold file once per process. Through the reader's
// observer hook this keeps the roots each load registers, so that starting
// afresh releases them with the registry.
// Thread safety: call it while no other thread uses the module.
#ifndef VEMCTH_TESTS_SUPPORT_MODULE_RESET_H_
#define VEMCTH_TESTS_SUPPORT_MODULE_RESET_H_

#include <vector>

#include "read_observer.h"
#include "vemcth/config_thresh.h"

// Releases the registry and every tree in it, so that the next
// VEM_InitializePredicateParser reads the file again, and observes that load.
void VEM_ResetForTesting();

// The roots the loads since the last reset registered, in registration order.
const std::vector<ConfigThreshKey*>& VEM_RegisteredForTesting();

// Also tells `observer` (null: nobody) what the next loads see.
void VEM_AlsoObserveForTesting(vemcth::ReadObserver* observer);

#endif  // VEMCTH_TESTS_SUPPORT_MODULE_RESET_H_
