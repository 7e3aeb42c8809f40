// Entry points of libvemcth.so for the agent, under plain, undecorated names.
// The agent calls VEM_InitializePredicateParser once before it asks for
// predicates, then VEM_GetPredicate once per situation; it must not run either
// call while the loader runs. The registry and its trees live until the process ends.
#ifndef VEMCTH_VEMCTH_H_
#define VEMCTH_VEMCTH_H_

#include <stdint.h>

#include "trc1.h"
#include "vem32.h"
#include "vemcth/export.h"

// Status for exhausted storage.
#define VEM_STATUS_NO_STORAGE 0x21020002
// Status of a load whose threshold file changed (size or modification time)
// while it was read: only the situations completed before the change are in force.
#define VEM_STATUS_FILE_CHANGED 0x21020003

extern "C" {

// Reads the threshold file named by MUZOV_THRESHOLDS (default "sitthres.xml")
// on the first call and builds one configuration tree per situation. Returns 0,
// VEM_STATUS_NO_STORAGE, VEM_STATUS_FILE_CHANGED, the errno of a failed open or
// read, or the XML parser's error code; each but 0 and a missing file comes
// with an entry in the agent log. Later calls do nothing and return 0, unless
// the first could not create the registry: then the next call tries again.
VEMCTH_EXPORT int32_t VEM_InitializePredicateParser(void);

// The predicate the agent uses for `situation` from now on: a new wrapper that
// owns `predicate` and applies the situation's local thresholds before each row,
// or `predicate` itself when the file has no settings for the situation (or
// `predicate` is null). The agent destroys only the returned object.
VEMCTH_EXPORT ZOV_Predicate* VEM_GetPredicate(const ZOV_Situation* situation, ZOV_Predicate* predicate);

// Stores the address of the module's build-identification record in *values.
VEMCTH_EXPORT void mubld00(const TRC1_BuildValues** values);
}

#endif  // VEMCTH_VEMCTH_H_
