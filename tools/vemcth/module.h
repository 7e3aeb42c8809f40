// The module as vemcth uses it: loaded with dlopen from beside the program
// (or from VEMCTH_LIBRARY), exactly as an agent loads it, and read back only
// through its entry points, its exported classes and the host's trace and log.
// One Module per process: the library reads its threshold file once.
#ifndef VEMCTH_TOOL_MODULE_H_
#define VEMCTH_TOOL_MODULE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "vem32.h"
#include "vemcth/config_thresh.h"
#include "vemcth/configurable_predicate.h"

class Module {
 public:
  // Finds and opens libvemcth.so. False with a reason when it cannot.
  bool Open(const std::string& program, std::string* error);
  // Points MUZOV_THRESHOLDS at `path` and initialises the module.
  int32_t Load(const std::string& path);
  // VEM_GetPredicate for `situation`.
  ZOV_Predicate* GetPredicate(const std::string& situation, ZOV_Predicate* predicate);
  // The root of the tree a wrapper applies, or null when `predicate` is not a wrapper.
  static const ConfigThreshKey* TreeOf(ZOV_Predicate* predicate);
  // Whether a node of the module's tree is a threshold leaf (else a key).
  static bool IsLeaf(const AbstractConfigThresh* node);
  // The tree's nodes in document order, root excluded.
  static std::vector<const AbstractConfigThresh*> Nodes(const ConfigThreshKey* root);

 private:
  void* handle_ = nullptr;
  int32_t (*initialize_)() = nullptr;
  ZOV_Predicate* (*getPredicate_)(const ZOV_Situation*, ZOV_Predicate*) = nullptr;
};

#endif  // VEMCTH_TOOL_MODULE_H_
