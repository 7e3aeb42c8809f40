// The observed walk: the walk's loop (walk_run.h) built with its reports, for
// the programs that inspect a file (the vemcth tool, the tests). It is not
// part of the module, whose agents never observe a walk.
#include "walk_observer.h"

#include <typeinfo>

#include "vem32.h"
#include "walk_run.h"

int32_t vemcth::ObservedWalk(ConfigThreshKey* root, muzov* agent, void* row, ZOV_Predicate* predicate,
                             WalkObserver* observer) {
  return Walk::Run<true, true>(root, agent, row, predicate, observer);
}

int32_t vemcth::ConvertLeaves(ConfigThreshKey* root, muzov* agent, ZOV_Predicate* predicate) {
  return Walk::ConvertAll(root, agent, predicate);
}

int32_t vemcth::Walk::ConvertAll(ConfigThreshKey* root, muzov* agent, ZOV_Predicate* predicate) {
  int32_t refused = 0;
  ForEachNode(root, [&](const AbstractConfigThresh* node, int) {
    if (refused != 0 || typeid(*node) != typeid(ConfigThreshPredicate)) return;  // another class converts as it will
    auto* leaf = const_cast<ConfigThreshPredicate*>(static_cast<const ConfigThreshPredicate*>(node));
    if (!leaf->converted_ && ConvertText(leaf, agent, predicate) == VEM32_STATUS_NO_STORAGE) refused = VEM32_STATUS_NO_STORAGE;
  });
  return refused;
}
