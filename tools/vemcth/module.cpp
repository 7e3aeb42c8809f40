/*
 * Loads libvemcth.so at run time, looks up its two entry points and calls them through stored
 * pointers, then reads the predicate trees that come back. Open must succeed before Load or
 * GetPredicate, since both call those pointers unchecked. TreeOf, IsLeaf and Nodes use no Module
 * state.
 */
#include "module.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <typeinfo>

bool Module::Open(const std::string& program, std::string* error) {
  std::string path;
  const char* configured = getenv("VEMCTH_LIBRARY");
  // An empty VEMCTH_LIBRARY counts as unset.
  if (configured != nullptr && *configured != '\0') {
    path = configured;
  } else {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink writes no terminator, so the returned length bounds the string.
    std::string exe = length > 0 ? std::string(self, static_cast<size_t>(length)) : program;
    size_t slash = exe.rfind('/');
    // /opt/bin/vemcth gives /opt/bin/libvemcth.so; a name without a slash gives ./libvemcth.so.
    path = (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/libvemcth.so";
  }
  // RTLD_NOW makes an unresolved function fail here, with a reason, rather than at its first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *error = "cannot load " + path + ": " + dlerror();
    return false;
  }
  initialize_ = reinterpret_cast<int32_t (*)()>(dlsym(handle_, "VEM_InitializePredicateParser"));
  getPredicate_ =
      reinterpret_cast<ZOV_Predicate* (*)(const ZOV_Situation*, ZOV_Predicate*)>(dlsym(handle_, "VEM_GetPredicate"));
  if (initialize_ == nullptr || getPredicate_ == nullptr) {
    *error = path + " lacks VEM_InitializePredicateParser or VEM_GetPredicate";
    return false;
  }
  return true;
}

int32_t Module::Load(const std::string& path) {
  // Must precede initialize_, and replaces any inherited value.
  setenv("MUZOV_THRESHOLDS", path.c_str(), 1);
  return initialize_();
}

ZOV_Predicate* Module::GetPredicate(const std::string& situation, ZOV_Predicate* predicate) {
  ZOV_Situation record{};
  snprintf(record.name, sizeof record.name, "%s", situation.c_str());
  return getPredicate_(&record, predicate);
}

// The tool does not link the module, so it recognises a wrapper by the name
// of its dynamic type and reads it through the class's inline accessors.
const ConfigThreshKey* Module::TreeOf(ZOV_Predicate* predicate) {
  if (predicate == nullptr) return nullptr;
  const ZOV_Predicate& object = *predicate;
  // The mangled name starts with its length, 25 characters; a class derived from the wrapper would
  // not match.
  if (std::string(typeid(object).name()) != "25ZOV_ConfigurablePredicate") return nullptr;
  return static_cast<const ConfigThreshKey*>(static_cast<ZOV_ConfigurablePredicate*>(predicate)->root());
}

std::vector<const AbstractConfigThresh*> Module::Nodes(const ConfigThreshKey* root) {
  std::vector<const AbstractConfigThresh*> nodes;
  std::vector<LinkedListIter> stack;  // the trees are depth-bounded; iterate rather than recurse anyway
  stack.emplace_back(root->children());
  // One iterator per open level. A key's children go on top at once, so key A holding leaf a,
  // followed by leaf B, gives A, a, B.
  while (!stack.empty()) {
    void* next = stack.back().Next();
    if (next == nullptr) {
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const AbstractConfigThresh*>(next);
    nodes.push_back(node);
    if (!IsLeaf(node)) {
      stack.emplace_back(static_cast<const ConfigThreshKey*>(node)->children());
    }
  }
  return nodes;
}

bool Module::IsLeaf(const AbstractConfigThresh* node) {
  const AbstractConfigThresh& object = *node;
  return std::string(typeid(object).name()) == "21ConfigThreshPredicate";
}
