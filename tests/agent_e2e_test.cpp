// The module as an agent runs it: loaded with dlopen, found by name,
// initialised from a threshold file and driven through the predicate interface.
#include <dlfcn.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "predicate_model.h"
#include "table_agent.h"
#include "vem32.h"

namespace {

// dlsym gives back a bare address, so these signatures are all the compiler knows of the module's
// two entry points. They must be kept in step with the module by hand, as a call through the wrong
// type is undefined.
typedef int32_t (*InitializeFunction)();
typedef ZOV_Predicate* (*GetPredicateFunction)(const ZOV_Situation*, ZOV_Predicate*);

// A situation predicate that tells when it is destroyed.
class DiskPredicate : public standin::ConditionPredicate {
 public:
  DiskPredicate(standin::Condition* comparisons, int* destroyed) : standin::ConditionPredicate(comparisons), destroyed_(destroyed) {}
  // Tests delete only the predicate the module gave them, so a count of 1 after one delete shows
  // that the wrapper destroyed the agent's predicate with it, exactly once.
  ~DiskPredicate() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

class Agent : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves every function at load, so a missing one fails here with a dlerror text.
    // RTLD_LOCAL keeps the module's names out of the global scope, which leaves dlsym as the way
    // in.
    module_ = dlopen(VEMCTH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    initialize_ = reinterpret_cast<InitializeFunction>(dlsym(module_, "VEM_InitializePredicateParser"));
    getPredicate_ = reinterpret_cast<GetPredicateFunction>(dlsym(module_, "VEM_GetPredicate"));
    ASSERT_NE(initialize_, nullptr);
    ASSERT_NE(getPredicate_, nullptr);
    // Has to be set before initialize_ runs, because a later call does not read the file again.
    setenv("MUZOV_THRESHOLDS", VEMCTH_FIXTURES "/disks.xml", 1);
    ASSERT_EQ(initialize_(), 0);
  }

  void SetUp() override {
    // A failed assertion in SetUpTestSuite only returns from that function. This stops the test
    // before it calls through a null pointer.
    ASSERT_NE(getPredicate_, nullptr);
    table_.AddColumn("MOUNT", standin::ColumnType::kText);
    table_.AddColumn("FREE_PCT", standin::ColumnType::kInteger);
    // Every row has 15, so the threshold alone decides: 15 < 20 fires, 15 < 10 and 15 < 5 do not.
    // /tmp comes back last to show a return to an earlier key.
    for (const char* mount : {"/tmp", "/var", "/home", "/tmp"}) table_.AddRow({mount, "15"}, nullptr);
  }

  // The agent's own predicate for `condition`, and what VEM_GetPredicate makes of it.
  ZOV_Predicate* Predicate(const char* situation, standin::ConditionPredicate** own) {
    std::string error;
    *own = new DiskPredicate(standin::CompileCondition(table_, "FREE_PCT < 10", &error), &destroyed_);
    ZOV_Situation record{};
    snprintf(record.name, sizeof record.name, "%s", situation);
    // The caller deletes what this returns and uses *own only to look at the condition, since a
    // wrapper destroys *own itself.
    return getPredicate_(&record, *own);
  }

  // For each row: the thresholds in force when it was checked, and the result.
  std::vector<std::string> Evaluate(ZOV_Predicate* used, const standin::ConditionPredicate* own) {
    std::vector<std::string> seen;
    for (size_t i = 0; i < table_.RowCount(); ++i) {
      int fires = used->CheckForException(&table_, table_.Row(i));
      // The condition is formatted after the check because the wrapper writes the row's thresholds
      // into `own` during it. Formatted earlier, it would show the previous row's.
      seen.push_back(standin::TableAgent::Cell(table_.Row(i), 0).text + " " + standin::FormatCondition(*own->condition()) +
                     (fires ? " fires" : " quiet"));
    }
    return seen;
  }

  static void* module_;
  static InitializeFunction initialize_;
  static GetPredicateFunction getPredicate_;
  standin::TableAgent table_;
  int destroyed_ = 0;
};

// These start out null, which is what SetUp's check relies on when loading fails.
void* Agent::module_;
InitializeFunction Agent::initialize_;
GetPredicateFunction Agent::getPredicate_;

TEST_F(Agent, KeyAndDefaultGiveEachDiskItsThreshold) {
  standin::ConditionPredicate* own;
  ZOV_Predicate* used = Predicate("DISK_LOW", &own);
  ASSERT_NE(used, own);
  EXPECT_EQ(Evaluate(used, own), (std::vector<std::string>{"/tmp FREE_PCT < 20 fires", "/var FREE_PCT < 5 quiet",
                                                           "/home FREE_PCT < 5 quiet", "/tmp FREE_PCT < 20 fires"}));
  delete used;
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(Agent, RowThatNoKeyMatchesKeepsTheEarlierThresholds) {
  standin::ConditionPredicate* own;
  ZOV_Predicate* used = Predicate("TMP_ONLY", &own);
  // Only /tmp has a key here. /var and /home still fire because the 20 written for the first row
  // stays in force; the compiled 10 would leave them quiet.
  EXPECT_EQ(Evaluate(used, own), (std::vector<std::string>{"/tmp FREE_PCT < 20 fires", "/var FREE_PCT < 20 fires",
                                                           "/home FREE_PCT < 20 fires", "/tmp FREE_PCT < 20 fires"}));
  delete used;
}

TEST_F(Agent, UnconvertibleThresholdStillLetsRowsBeChecked) {
  standin::ConditionPredicate* own;
  ZOV_Predicate* used = Predicate("BAD_VALUE", &own);
  ASSERT_NE(used, own);
  EXPECT_EQ(Evaluate(used, own), (std::vector<std::string>{"/tmp FREE_PCT < 10 quiet", "/var FREE_PCT < 10 quiet",
                                                           "/home FREE_PCT < 10 quiet", "/tmp FREE_PCT < 10 quiet"}));
  delete used;
}

TEST_F(Agent, UnregisteredSituationKeepsItsOwnPredicate) {
  standin::ConditionPredicate* own;
  ZOV_Predicate* used = Predicate("CPU_BUSY", &own);
  EXPECT_EQ(used, own);
  delete used;
}

TEST_F(Agent, WrappersOfOneSituationShareATreeAndDieAlone) {
  standin::ConditionPredicate* firstOwn;
  standin::ConditionPredicate* secondOwn;
  ZOV_Predicate* first = Predicate("DISK_LOW", &firstOwn);
  ZOV_Predicate* second = Predicate("DISK_LOW", &secondOwn);
  ASSERT_NE(first, second);
  Evaluate(first, firstOwn);
  delete first;
  // The second wrapper's own predicate is still alive, so only one destruction has been counted.
  EXPECT_EQ(destroyed_, 1);
  // The tree, with the values it converted for the first wrapper, serves the second.
  EXPECT_EQ(Evaluate(second, secondOwn),
            (std::vector<std::string>{"/tmp FREE_PCT < 20 fires", "/var FREE_PCT < 5 quiet", "/home FREE_PCT < 5 quiet",
                                      "/tmp FREE_PCT < 20 fires"}));
  delete second;
  EXPECT_EQ(destroyed_, 2);
  EXPECT_EQ(initialize_(), 0);  // the file is not read again
}

}  // namespace
