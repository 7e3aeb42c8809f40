// Build identification: the record that mubld00 hands to the host. Every unit
// trace block points to mubld00, so the host can tell which build a trace came from.
#include "build_info.h"
#include "vemcth/vemcth.h"

namespace {

const char* const info_strings[] = {
    __DATE__,                // 0: compile date of this unit
    __TIME__,                // 1: compile time of this unit
    __FILE__,                // 2: source path as the compiler received it
    "",                      // 3
    VEM_BUILD_PLATFORM,      // 4
    VEM_BUILD_PLATFORM,      // 5
    "",                      // 6
    VEM_BUILD_OS_RELEASE,    // 7: build host's system identification ...
    VEM_BUILD_OS_VERSION,    // 8
    VEM_BUILD_OS_NAME,       // 9
    VEM_BUILD_NODE,          // 10
    VEM_BUILD_MACHINE,       // 11: ... release, version, name, node, machine
    VEM_BUILD_PLATFORM,      // 12
    VEM_BUILD_PLATFORM,      // 13
    VEM_BUILD_VERSION_MAJOR, // 14
    VEM_BUILD_COMPONENT,     // 15
    VEM_BUILD_VERSION_MINOR, // 16
    VEM_BUILD_SOURCE_ID,     // 17: source-control identifier
    nullptr,
};

const char* const comment_strings[] = {
    "libvemcth: local situation thresholds for the agent",
    "Copyright (c) 2026 the libvemcth authors",
    nullptr,
};

const TRC1_BuildValues values_list = {
    static_cast<int32_t>(sizeof info_strings / sizeof info_strings[0] - 1),
    static_cast<int32_t>(sizeof comment_strings / sizeof comment_strings[0] - 1),
    info_strings,
    comment_strings,
};

static_assert(sizeof info_strings / sizeof info_strings[0] == 18 + 1, "18 information strings");
static_assert(sizeof comment_strings / sizeof comment_strings[0] == 2 + 1, "2 notice strings");

}  // namespace

extern "C" void mubld00(const TRC1_BuildValues** values) {
  if (values != nullptr) *values = &values_list;
}
