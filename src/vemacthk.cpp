// ConfigThreshKey: inner nodes, their children and the walk over them.
//
// The walk is one loop. A key that applies always ends its parent's walk and
// hands its result up unchanged (1 or 2), and so does every key above it, so
// the loop descends into such a key instead of calling it: what stays open is
// only which of the enclosing calls wrote an entry event, and all of them exit
// with the same result once the innermost walk ends. Those flags are kept for
// up to kLevels keys in two words; a key below that many runs a walk of its
// own, so trees of any depth are applied, and one from a file never needs it.
// The children are read from the key's contiguous run (WalkChild), whose
// entries say which are exactly the module's classes: those are applied in
// line, any other class through its own ConfigurePredicate.
#include <stdlib.h>
#include <string.h>

#include <new>
#include <typeinfo>

#include "column_name.h"
#include "trace.h"
#include "vemacthx.h"
#include "vemcth/config_thresh.h"
#include "walk.h"

VEM_TRACE_UNIT(vemacthk);

namespace {

// The lines of the two functions' first statements, which their descriptors
// carry and their entry events name, though the walk they share writes them.
constexpr int kConfigureLine = 135;
constexpr int kProcessLine = 140;
TRC1_Descriptor configureTrace = VEM_TRACE_DESCRIPTOR_INIT("ConfigurePredicate", 0x8000, kConfigureLine);
TRC1_Descriptor processTrace = VEM_TRACE_DESCRIPTOR_INIT("ProcessThresholds", 0x800, kProcessLine);

// Keys one walk holds open (one bit each in a word), and so the deepest tree
// whose walk makes no call of its own: as deep as the reader builds.
const int kLevels = VEM_MAX_TREE_DEPTH;
static_assert(kLevels <= 64, "one flag word per kind of call");

// The calls a walk has open: per applied key, counted from the outermost,
// whether its ConfigurePredicate and its ProcessThresholds wrote their entry
// events. A flag is set only where the entry event is written, so a walk
// without flow costs only the count.
struct OpenCalls {
  // Writes the exit events that are due, innermost call first.
  void Exit(int32_t result) const {
    if (__builtin_expect((configure | process) == 0, 1)) return;
    for (int level = levels - 1; level >= 0; --level) {
      if (process >> level & 1) TRC1_Event(&processTrace, __LINE__, TRC1_EVENT_EXIT_VALUE, static_cast<intptr_t>(result));
      if (configure >> level & 1) TRC1_Event(&configureTrace, __LINE__, TRC1_EVENT_EXIT_VALUE, static_cast<intptr_t>(result));
    }
  }

  uint64_t configure = 0;
  uint64_t process = 0;
  int levels = 0;
};

// Whether `node` is exactly of class T. Distinct classes never share a type
// descriptor, and a class seen through two copies of its descriptor is only
// taken for another class: it is then called through its virtual function.
template <typename T>
bool IsExactly(const AbstractConfigThresh* node) {
  return &typeid(*node) == &typeid(T);
}

// A node of another class is applied through its own ConfigurePredicate, out
// of line, so that the loop's registers serve the module's own nodes.
__attribute__((noinline)) int32_t ApplyOther(AbstractConfigThresh* node, muzov* agent, void* row,
                                             ZOV_Predicate* predicate) {
  return node->ConfigurePredicate(agent, row, predicate);
}

bool Applies(const ConfigThreshKey* key, muzov* agent, void* row) {
  return key->AppliesToEveryRow() ||
         agent->MatchColumnValue(row, const_cast<char*>(key->column()), ZOV_MATCH_EQUAL, const_cast<char*>(key->text())) != 0;
}

}  // namespace

ConfigThreshKey::ConfigThreshKey(AbstractConfigThresh* parent, const char* column, const char* value)
    : AbstractConfigThresh(parent), walkCount_(0), children_(nullptr), walkChildren_(walkInline_),
      walkInline_{{nullptr, WalkChild::kEnd}, {nullptr, WalkChild::kEnd}} {
  vemcth::SetColumnName(column_, column);
  SetCharData(value);
}

// Children go first child first, each with its own subtree before the next.
// They are taken from the walk's run, which holds every child the list does:
// the list's RemoveFirst cannot tell a null child from its end, and would
// leave the children after one unreleased.
ConfigThreshKey::~ConfigThreshKey() {
  for (int32_t i = 0; i < walkCount_; ++i) delete walkChildren_[i].node;
  delete children_;  // its entries were the children just released
  if (walkChildren_ != walkInline_) free(walkChildren_);
}

int32_t ConfigThreshKey::AppendNewConfig(AbstractConfigThresh* child) {
  VEM_TRACE_LEVEL(trace, "AppendNewConfig", 0x200);
  if (children_ == nullptr) {
    children_ = new (std::nothrow) LinkedList(nullptr, nullptr);
    if (children_ == nullptr) {
      VEM_TRACE_MESSAGE(trace, TRC1_LEVEL_ERROR, "Unable to allocate LinkedList!");
      return 1;
    }
  }
  // Room for the child and the end, before the child is linked, so that a
  // child is either in both or in neither. The heap run holds a power of two
  // entries, so it is full when the count and the end make one.
  bool onHeap = walkChildren_ != walkInline_;
  if (onHeap ? ((walkCount_ + 1) & walkCount_) == 0 : walkCount_ == 1) {
    size_t entries = 2 * (static_cast<size_t>(walkCount_) + 1);
    auto* grown = static_cast<WalkChild*>(malloc(sizeof(WalkChild) * entries));
    if (grown == nullptr) return VEM_STATUS_NO_STORAGE;
    memcpy(grown, walkChildren_, sizeof(WalkChild) * (static_cast<size_t>(walkCount_) + 1));
    if (onHeap) free(walkChildren_);
    walkChildren_ = grown;
  }
  int32_t status = children_->AppendEntry(child);
  if (status != 0) return status;
  // A null child ends the walk of its siblings, as the end of the list does.
  WalkChild::Kind kind = WalkChild::kEnd;
  if (child != nullptr) {
    kind = IsExactly<ConfigThreshPredicate>(child) ? WalkChild::kLeaf
           : IsExactly<ConfigThreshKey>(child)     ? WalkChild::kKey
                                                   : WalkChild::kOther;
  }
  walkChildren_[walkCount_++] = {child, kind};
  walkChildren_[walkCount_] = {nullptr, WalkChild::kEnd};
  return 0;
}

int32_t ConfigThreshKey::ConfigurePredicate(muzov* agent, void* row, ZOV_Predicate* predicate) {
  static_assert(__LINE__ == kConfigureLine, "the descriptor names this line");
  return vemcth::Walk::Run<true, false>(this, agent, row, predicate, nullptr);
}

int32_t ConfigThreshKey::ProcessThresholds(muzov* agent, void* row, ZOV_Predicate* predicate) {
  static_assert(__LINE__ == kProcessLine, "the descriptor names this line");
  return vemcth::Walk::Run<false, false>(this, agent, row, predicate, nullptr);
}

int32_t vemcth::ObservedWalk(ConfigThreshKey* root, muzov* agent, void* row, ZOV_Predicate* predicate,
                             WalkObserver* observer) {
  return Walk::Run<true, true>(root, agent, row, predicate, observer);
}

template <bool configure, bool observed>
int32_t vemcth::Walk::Run(ConfigThreshKey* key, muzov* agent, void* row, ZOV_Predicate* predicate,
                          WalkObserver* observer) {
  OpenCalls open;
  if (configure) {
    const FunctionTrace trace(&configureTrace, &TRC1__INIT_, kConfigureLine, true);
    if (!Applies(key, agent, row)) {
      if (observed) observer->Node(key, Reached::kNoMatch, VEM_WALK_NEXT);
      return trace.Exit(__LINE__, VEM_WALK_NEXT);
    }
    if (observed) observer->Node(key, Reached::kApplied, VEM_WALK_APPLIED);
    if (__builtin_expect(trace.flow(), 0)) open.configure = 1;
  }
  int32_t result = VEM_WALK_APPLIED;
  for (;;) {  // one round per applied key: its ProcessThresholds
    const FunctionTrace process(&processTrace, &TRC1__INIT_, kProcessLine, true);
    if (__builtin_expect(process.flow(), 0)) open.process |= uint64_t{1} << open.levels;
    ++open.levels;
    ConfigThreshKey* applied = nullptr;
    for (const WalkChild* next = key->walkChildren_;; ++next) {
      int32_t status;
      if (next->kind == WalkChild::kLeaf) {
        status = ApplyLeaf(static_cast<ConfigThreshPredicate*>(next->node), agent, predicate);
        if (observed) observer->Node(next->node, status == 0 ? Reached::kApplied : Reached::kFailed, status);
      } else if (next->kind == WalkChild::kKey) {
        auto* inner = static_cast<ConfigThreshKey*>(next->node);
        const FunctionTrace trace(&configureTrace, &TRC1__INIT_, kConfigureLine, true);
        if (!Applies(inner, agent, row)) {
          if (observed) observer->Node(inner, Reached::kNoMatch, VEM_WALK_NEXT);
          trace.Exit(__LINE__, VEM_WALK_NEXT);
          continue;
        }
        if (observed) observer->Node(inner, Reached::kApplied, VEM_WALK_APPLIED);
        if (__builtin_expect(open.levels < kLevels, 1)) {
          if (__builtin_expect(trace.flow(), 0)) open.configure |= uint64_t{1} << open.levels;
          applied = inner;
          break;
        }
        // Too deep to hold open: this key's walk runs as a call of its own.
        status = trace.Exit(__LINE__, Run<false, observed>(inner, agent, row, predicate, observer));
      } else if (next->kind == WalkChild::kOther) {
        status = ApplyOther(next->node, agent, row, predicate);
        if (observed) observer->Node(next->node, Reached::kCalled, status);
      } else {
        break;
      }
      if (status != VEM_WALK_NEXT) {
        result = status == VEM_WALK_APPLIED_ENDED ? VEM_WALK_APPLIED_ENDED : VEM_WALK_APPLIED;
        break;
      }
    }
    if (applied == nullptr) break;
    key = applied;
  }
  open.Exit(result);
  return result;
}
