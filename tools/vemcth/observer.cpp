/*
 * Checks one row through a predicate and turns the trace lines captured meanwhile into an outcome
 * per tree node. The sink appends to lines_ for as long as the WalkObserver lives; Observe clears
 * them, runs the check, numbers the nodes and has Replay match the events against the tree
 * recursively. Nodes without events stay not reached, while a missing exit or leftover events make
 * Observe return false.
 */
#include "observer.h"

#include <stdlib.h>

#include <map>

#include "trace_control.h"

const char* OutcomeName(NodeOutcome::Kind kind) {
  switch (kind) {
    case NodeOutcome::kNotReached: return "not reached";
    case NodeOutcome::kApplied: return "applied";
    case NodeOutcome::kNoMatch: return "no match";
    case NodeOutcome::kFailed: return "failed";
  }
  return "?";
}

WalkObserver::WalkObserver() {
  standin::SetTraceSink(Capture, this);
  standin::SetTraceLevels("none;ConfigurePredicate=flow,error;ProcessThresholds=flow");
}

WalkObserver::~WalkObserver() {
  // Levels go off before the sink is removed, the reverse of the constructor; the sink holds a raw
  // pointer to this object.
  standin::SetTraceLevels("none");
  standin::SetTraceSink(nullptr, nullptr);
}

void WalkObserver::Capture(void* self, const char* line) { static_cast<WalkObserver*>(self)->lines_.push_back(line); }

namespace {

// Consumes the events of one row, node by node, in the order the walk made them.
class Replay {
 public:
  Replay(const std::vector<std::string>& lines, const std::map<const AbstractConfigThresh*, size_t>& index,
         const RecordingPredicate* own, std::vector<NodeOutcome>* outcomes)
      : index_(index), own_(own), outcomes_(outcomes) {
    for (const std::string& line : lines) {
      size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      // "a.cpp:12 ConfigurePredicate entry" becomes "ConfigurePredicate entry"; a line without a
      // space is dropped.
      events_.push_back(line.substr(space + 1));  // without FILE:LINE
    }
  }

  // False means the next event is not an entry, so this node was not visited and its outcome is
  // left untouched. A visited node gives true even if it failed.
  bool Visit(const AbstractConfigThresh* node) {
    if (!Next("ConfigurePredicate entry")) return false;
    NodeOutcome& outcome = (*outcomes_)[index_.at(node)];
    if (Module::IsLeaf(node)) {
      std::string message;
      while (at_ < events_.size() && events_[at_].rfind("ConfigurePredicate: ", 0) == 0) {
        // 20 is the length of "ConfigurePredicate: "; of several messages the last is kept.
        message = events_[at_++].substr(20);
      }
      outcome.result = Exit("ConfigurePredicate");
      outcome.kind = outcome.result == 0 ? NodeOutcome::kApplied : NodeOutcome::kFailed;
      const auto* leaf = static_cast<const ConfigThreshPredicate*>(node);
      if (outcome.kind == NodeOutcome::kApplied) {
        for (const Write& w : own_->writes) {
          // Writes are matched to the leaf by native value; if several match, the last one
          // supplies the detail.
          if (w.native == leaf->nativeValue()) {
            outcome.detail = w.column + " = " + standin::FormatValue(w.value);
          }
        }
      } else {
        char status[32];
        // The cast prints a negative status as its 32-bit pattern: -1 becomes 0xffffffff.
        snprintf(status, sizeof status, "0x%x", static_cast<unsigned>(outcome.result));
        outcome.detail = message.empty() ? std::string("writing the threshold failed, status ") + status
                                         : message + " (status " + status + ")";
      }
      return true;
    }
    // A key that enters ProcessThresholds has matched; without that event it counts as no match.
    if (Next("ProcessThresholds entry")) {
      outcome.kind = NodeOutcome::kApplied;
      LinkedListIter children(static_cast<const ConfigThreshKey*>(node)->children());
      while (void* child = children.Next()) {
        if (!Visit(static_cast<const AbstractConfigThresh*>(child))) break;  // the walk ended before it
      }
      Exit("ProcessThresholds");
    } else {
      outcome.kind = NodeOutcome::kNoMatch;
    }
    // The result is stored without changing the kind, so a key stays applied even when a child
    // below it failed.
    outcome.result = Exit("ConfigurePredicate");
    return true;
  }

  bool Complete() const { return ok_ && at_ == events_.size(); }

 private:
  bool Next(const std::string& text) {
    if (at_ < events_.size() && events_[at_] == text) {
      ++at_;
      return true;
    }
    return false;
  }

  int32_t Exit(const std::string& name) {
    // "ConfigurePredicate exit 0xffffffff" is parsed as unsigned 64-bit, then narrowed to -1.
    const std::string prefix = name + " exit 0x";
    if (at_ >= events_.size() || events_[at_].rfind(prefix, 0) != 0) {
      ok_ = false;
      return 0;
    }
    return static_cast<int32_t>(strtoull(events_[at_++].c_str() + prefix.size(), nullptr, 16));
  }

  std::vector<std::string> events_;  // "ConfigurePredicate entry", "... exit 0x1", "...: message"
  size_t at_ = 0;
  bool ok_ = true;
  const std::map<const AbstractConfigThresh*, size_t>& index_;
  const RecordingPredicate* own_;
  std::vector<NodeOutcome>* outcomes_;
};

}  // namespace

bool WalkObserver::Observe(ZOV_Predicate* used, RecordingPredicate* own, standin::TableAgent* agent, char* row,
                           std::vector<NodeOutcome>* outcomes, bool* fires) {
  lines_.clear();
  own->writes.clear();
  *fires = used->CheckForException(agent, row) != 0;
  const ConfigThreshKey* root = Module::TreeOf(used);
  outcomes->clear();
  // An unwrapped predicate has no tree: outcomes stay empty, but fires is already set.
  if (root == nullptr) return true;
  std::vector<const AbstractConfigThresh*> nodes = Module::Nodes(root);
  std::map<const AbstractConfigThresh*, size_t> index;
  index[root] = 0;
  // Nodes leaves out the root, which takes slot 0, so three nodes give four outcomes.
  for (size_t i = 0; i < nodes.size(); ++i) index[nodes[i]] = i + 1;
  outcomes->assign(nodes.size() + 1, NodeOutcome());
  Replay replay(lines_, index, own, outcomes);
  return replay.Visit(root) && replay.Complete();
}
