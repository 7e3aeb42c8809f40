// Internal declarations of the reader unit: its limits, and the way a test
// build starts afresh. The test build compiles vemacthx.cpp with
// VEMCTH_TESTING; the shipped library lacks those functions, so there a load
// happens once per process.
#ifndef VEMCTH_SRC_VEMACTHX_H_
#define VEMCTH_SRC_VEMACTHX_H_

#include "dwo.h"

// Deepest tree the reader builds, the situation's root counted as level 1.
#define VEM_MAX_TREE_DEPTH 64

#ifdef VEMCTH_TESTING
// Releases the registry and every tree in it, so that the next
// VEM_InitializePredicateParser reads the file again.
void VEM_ResetForTesting();
// The registry, or null before the first load.
OrderedArray* VEM_RegistryForTesting();
#endif

#endif  // VEMCTH_SRC_VEMACTHX_H_
