/*
 * Returns the module's global state to empty between tests. A single tracker observes reads,
 * remembers the roots it is told of and passes each event on to a second observer if one is set.
 * The reset deletes those roots and the registry, then installs the tracker, so a first reset has
 * to come before the loads whose roots it should know.
 */
#include "module_reset.h"

#include "dwo.h"

namespace {

class RootTracker : public vemcth::ReadObserver {
 public:
  void Element(const vemcth::ElementEvent& event) override {
    if (also != nullptr) also->Element(event);
  }
  void ElementEnd(int depth) override {
    if (also != nullptr) also->ElementEnd(depth);
  }
  void TextCut(const AbstractConfigThresh* leaf, size_t length) override {
    if (also != nullptr) also->TextCut(leaf, length);
  }
  void Registered(ConfigThreshKey* root) override {
    roots.push_back(root);
    if (also != nullptr) also->Registered(root);
  }
  void Released(const ConfigThreshKey* root, vemcth::Dropped why) override {
    if (also != nullptr) also->Released(root, why);
  }
  void ParseError(int code, const vemcth::Place& place) override {
    if (also != nullptr) also->ParseError(code, place);
  }
  void ReadFailed(int error) override {
    if (also != nullptr) also->ReadFailed(error);
  }

  std::vector<ConfigThreshKey*> roots;
  // Not owned: it must outlive the reads it observes, or be replaced with null first.
  vemcth::ReadObserver* also = nullptr;
};

RootTracker& Tracker() {
  static RootTracker* tracker = new RootTracker;  // never destroyed: trees may outlive the tests' statics
  return *tracker;
}

}  // namespace

void VEM_ResetForTesting() {
  RootTracker& tracker = Tracker();
  for (ConfigThreshKey* root : tracker.roots) delete root;
  // Without this the next reset would delete the same roots again.
  tracker.roots.clear();
  // A reference to the module's own pointer, so that setting it to null below takes effect there.
  OrderedArray*& registry = vemcth::Registry();
  delete registry;
  registry = nullptr;
  vemcth::SetReadObserver(&tracker);
}

// The list is the live one: it grows with later loads, and the next reset empties it and deletes
// the roots.
const std::vector<ConfigThreshKey*>& VEM_RegisteredForTesting() { return Tracker().roots; }

// Stays in force across resets; null ends the forwarding.
void VEM_AlsoObserveForTesting(vemcth::ReadObserver* observer) { Tracker().also = observer; }
