// libFuzzer target: every input is a threshold file, loaded from memory into a
// registry of its own and applied.
#include <stdint.h>
#include <stdlib.h>

#include "apply.h"
#include "trace_control.h"

namespace {

void Discard(void*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  standin::SetTraceSink(Discard, nullptr);
  setenv("VEM32_AGENT_LOG", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Half the inputs run with every level on (every message formatted, with
  // input text as its argument; the walk's traced calls), half with none (the
  // walk's plain path, the one rows take in production).
  standin::SetTraceLevels((size & 1) != 0 ? "all" : "none");
  LoadAndApply(reinterpret_cast<const char*>(data), size);
  return 0;
}
