// Host trace facility (libdwo.so): the three operations a module calls and the
// static records it supplies. A module owns its descriptors, unit blocks and
// init words as initialised static data; the facility reads them and writes only
// a descriptor's level and stamp words and a unit's init word.
// Thread safety: the facility serialises its own state; modules take no lock.
#ifndef HOST_TRC1_H_
#define HOST_TRC1_H_

#include <stdint.h>

#include "dwo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Trace level bits a module tests. Other bits are ignored by modules.
#define TRC1_LEVEL_ERROR 0x80u
#define TRC1_LEVEL_FLOW 0x40u
#define TRC1_LEVEL_STATE 0x10u
#define TRC1_LEVEL_DETAIL 0x08u

// Event kinds, the third argument of TRC1_Event.
#define TRC1_EVENT_ENTRY 0
#define TRC1_EVENT_EXIT_VALUE 1  // a fourth argument, an intptr_t, carries the result
#define TRC1_EVENT_EXIT 2

// Build-identification record a module hands out through its mubld00.
typedef struct TRC1_BuildValues {
  int32_t infoCount;
  int32_t noticeCount;
  const char* const* infoStrings;     // infoCount texts, then a null address
  const char* const* commentStrings;  // noticeCount texts, then a null address
} TRC1_BuildValues;

// Unit trace block: one per source unit with traced functions. Fifteen words.
typedef struct TRC1_UnitBlock {
  intptr_t magic;  // 0xb9
  intptr_t kind;   // 0x8000
  const char* fileName;
  intptr_t fileNameLength;
  const char* compileDate;
  intptr_t compileDateLength;
  const char* compileTime;
  intptr_t compileTimeLength;
  const char* revision;
  intptr_t revisionLength;
  const char* comment;
  intptr_t commentLength;
  intptr_t reserved1;
  intptr_t reserved2;
  void (*buildId)(const TRC1_BuildValues**);
} TRC1_UnitBlock;

// Trace descriptor: one per traced function. Ten words; the facility reads any
// field at a fixed offset, so every field is a full machine word.
typedef struct TRC1_Descriptor {
  const TRC1_UnitBlock* unit;
  const char* name;
  intptr_t nameLength;
  intptr_t line;
  int32_t* initWord;
  intptr_t flags;
  intptr_t level;  // cached level, written by TRC1_Sync
  intptr_t stamp;  // init-word value for which `level` holds, written by TRC1_Sync
  intptr_t facility1;
  intptr_t facility2;
} TRC1_Descriptor;

// Returns the descriptor's current level and caches it with the unit's init word.
DWO_API uint32_t TRC1_Sync(TRC1_Descriptor* descriptor);

// Records an event; for TRC1_EVENT_EXIT_VALUE the result follows as an intptr_t.
DWO_API int TRC1_Event(TRC1_Descriptor* descriptor, int line, int kind, ...);

// Writes one message, formatted as printf does.
DWO_API int TRC1_Printf(TRC1_Descriptor* descriptor, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif  // HOST_TRC1_H_
