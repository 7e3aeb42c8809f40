// The observed walk: the walk's loop (walk_run.h) built with its reports, for
// the programs that inspect a file (the vemcth tool, the tests). It is not
// part of the module, whose agents never observe a walk.
#include "walk_observer.h"

#include "walk_run.h"

int32_t vemcth::ObservedWalk(ConfigThreshKey* root, muzov* agent, void* row, ZOV_Predicate* predicate,
                             WalkObserver* observer) {
  return Walk::Run<true, true>(root, agent, row, predicate, observer);
}
