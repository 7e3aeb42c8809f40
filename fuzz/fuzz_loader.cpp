// libFuzzer target: every input is a threshold file, loaded afresh and applied.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "apply.h"
#include "trace_control.h"

namespace {

void Discard(void*, const char*) {}

const std::string& InputPath() {
  static const std::string path = "/tmp/vemcth_fuzz_" + std::to_string(getpid()) + ".xml";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  standin::SetTraceSink(Discard, nullptr);
  setenv("VEM32_AGENT_LOG", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fopen(InputPath().c_str(), "wb");
  if (file == nullptr) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  // Half the inputs run with every level on (every message formatted, with
  // input text as its argument; the walk's traced calls), half with none (the
  // walk's plain path, the one rows take in production).
  standin::SetTraceLevels((size & 1) != 0 ? "all" : "none");
  LoadAndApply(InputPath());
  return 0;
}
