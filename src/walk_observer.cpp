// The observed walk: the walk's loop (walk_run.h) built with its reports, for
// the programs that inspect a file (the vemcth tool, the tests). It is not
// part of the module, whose agents never observe a walk.
#include "walk_observer.h"

#include <string.h>

#include <typeinfo>
#include <utility>
#include <vector>

#include "vem32.h"
#include "walk_run.h"

int32_t vemcth::ObservedWalk(ConfigThreshKey* root, muzov* agent, void* row, ZOV_Predicate* predicate,
                             WalkObserver* observer) {
  return Walk::Run<true, true>(root, agent, row, predicate, observer);
}

int32_t vemcth::ConvertLeaves(ConfigThreshKey* root, muzov* agent, ZOV_Predicate* predicate) {
  return Walk::ConvertAll(root, agent, predicate);
}

// Iterative, as every walk over a tree whose depth the input decides.
int32_t vemcth::Walk::ConvertAll(ConfigThreshKey* root, muzov* agent, ZOV_Predicate* predicate) {
  using Iterator = ConfigThreshKey::Children::Iterator;
  std::vector<std::pair<Iterator, Iterator>> open{{root->children().begin(), root->children().end()}};
  while (!open.empty()) {
    if (!(open.back().first != open.back().second)) {
      open.pop_back();
      continue;
    }
    AbstractConfigThresh* node = const_cast<AbstractConfigThresh*>(*open.back().first);
    ++open.back().first;
    if (node == nullptr) continue;
    if (typeid(*node) == typeid(ConfigThreshKey)) {
      auto* key = static_cast<ConfigThreshKey*>(node);
      open.emplace_back(key->children().begin(), key->children().end());
      continue;
    }
    if (typeid(*node) != typeid(ConfigThreshPredicate)) continue;  // another class converts as it will
    auto* leaf = static_cast<ConfigThreshPredicate*>(node);
    char* text = const_cast<char*>(leaf->text());
    if (leaf->converted_ || text == nullptr) continue;
    int32_t status = predicate->ConvertTextThres(agent, leaf->column_, text, static_cast<int>(strlen(text)),
                                                 &leaf->nativeValue_, &leaf->nativeLength_);
    if (status == 0) leaf->converted_ = true;
    if (status == VEM32_STATUS_NO_STORAGE) return status;
  }
  return 0;
}
