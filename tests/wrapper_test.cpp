// The configurable predicate and VEM_GetPredicate: what is wrapped, what is
// forwarded unchanged, and what the wrapper owns.
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "predicate_model.h"
#include "support/alloc_hooks.h"
#include "support/loader_fixture.h"
#include "table_agent.h"
#include "vemcth/configurable_predicate.h"

namespace {

using testing::_;
using testing::ElementsAre;
using testing::Return;
using testing::StrictMock;

// Stands in for the predicate that gets wrapped. Its destructor sets the caller's flag, which is
// how the tests see when the wrapper deletes it; the flag must therefore outlive the mock. A null
// pointer means nobody is watching.
class MockPredicate : public ZOV_Predicate {
 public:
  explicit MockPredicate(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~MockPredicate() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  MOCK_METHOD(int, CheckForException, (muzov*, char*), (override));
  MOCK_METHOD(int, GetFilterInfo, (muzov*, QRY1_FILTERINFO**), (override));
  MOCK_METHOD(int, GetFilterInfoForColumn, (muzov*, char*, QRY1_FILTERINFO**), (override));
  MOCK_METHOD(void, GetFilterPlan, (void**, unsigned short*, unsigned short*), (override));
  MOCK_METHOD(void, DeleteFilterPlan, (), (override));
  MOCK_METHOD(int, ModifyPredicate, (muzov*, char*, void*, short), (override));
  MOCK_METHOD(int, ConvertTextThres, (muzov*, char*, char*, int, void**, short*), (override));
  MOCK_METHOD(void, ResetFilterIndex, (), (override));
  MOCK_METHOD(void, PrintSelf, (), (override));
  MOCK_METHOD(int, BeginSample, (unsigned long), (override));
  MOCK_METHOD(int, EndSample, (muzov*), (override));
  MOCK_METHOD(int, Validate, (), (override));

 private:
  bool* destroyed_;
};

// The least an agent needs in order to be instantiated. The forwarding test uses just its address,
// to check that the same agent reaches the wrapped predicate.
class SilentAgent : public muzov {
 public:
  int MatchColumnValue(void*, char*, int, char*) override { return 0; }
};

TEST(ConfigurablePredicate, ForwardsEveryOperationUnchanged) {
  bool destroyed = false;
  // StrictMock fails the test on a call without an expectation, so an extra or misrouted forward
  // shows up as well as a missing one. The wrapper deletes the mock, hence the plain new with no
  // matching delete here.
  auto* wrapped = new StrictMock<MockPredicate>(&destroyed);
  ConfigThreshKey root(nullptr, nullptr, "S");  // no children: applying changes nothing
  SilentAgent agent;
  char row[] = "row";
  char column[] = "COL";
  QRY1_FILTERINFO* info = nullptr;
  void* plan = nullptr;
  unsigned short count = 0, size = 0;
  // The expected results all differ, so a method forwarded to the wrong counterpart returns the
  // wrong number. The -3 shows that a negative result comes back as it is.
  EXPECT_CALL(*wrapped, CheckForException(&agent, row)).WillOnce(Return(7));
  EXPECT_CALL(*wrapped, GetFilterInfo(&agent, &info)).WillOnce(Return(-3));
  EXPECT_CALL(*wrapped, GetFilterInfoForColumn(&agent, column, &info)).WillOnce(Return(11));
  EXPECT_CALL(*wrapped, GetFilterPlan(&plan, &count, &size));
  EXPECT_CALL(*wrapped, DeleteFilterPlan());
  EXPECT_CALL(*wrapped, ResetFilterIndex());
  EXPECT_CALL(*wrapped, BeginSample(123456789UL)).WillOnce(Return(12));
  EXPECT_CALL(*wrapped, EndSample(&agent)).WillOnce(Return(13));
  EXPECT_CALL(*wrapped, Validate()).WillOnce(Return(14));
  {
    // The inner scope ends the wrapper's life before the flag and the tree are checked. The root
    // is declared outside it because the wrapper keeps a pointer to the tree.
    ZOV_ConfigurablePredicate wrapper(wrapped, &root);
    ZOV_Predicate* predicate = &wrapper;  // the agent sees only the interface
    EXPECT_EQ(predicate->CheckForException(&agent, row), 7);
    EXPECT_EQ(predicate->GetFilterInfo(&agent, &info), -3);
    EXPECT_EQ(predicate->GetFilterInfoForColumn(&agent, column, &info), 11);
    predicate->GetFilterPlan(&plan, &count, &size);
    predicate->DeleteFilterPlan();
    predicate->ResetFilterIndex();
    EXPECT_EQ(predicate->BeginSample(123456789UL), 12);
    EXPECT_EQ(predicate->EndSample(&agent), 13);
    EXPECT_EQ(predicate->Validate(), 14);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(root.text(), std::string("S"));  // the tree is not the wrapper's
}

TEST(ConfigurablePredicate, CheckAppliesTheTreeThenReturnsTheWrappedResult) {
  standin::TableAgent agent;
  agent.AddColumn("FREE_PCT", standin::ColumnType::kInteger);
  agent.AddRow({"15"}, nullptr);
  std::string error;
  standin::ConditionPredicate* wrapped = new standin::ConditionPredicate(standin::CompileCondition(agent, "FREE_PCT < 10", &error));
  ConfigThreshKey root(nullptr, nullptr, "S");
  root.AppendNewConfig(new ConfigThreshPredicate(&root, "FREE_PCT", "bad"));
  // This value would convert, but it follows one that does not. Were 20 applied, the row's 15
  // would satisfy FREE_PCT < 20; the expected 0 and the unchanged condition show that the failure
  // of "bad" keeps the later entry from taking effect too.
  root.AppendNewConfig(new ConfigThreshPredicate(&root, "FREE_PCT", "20"));
  ZOV_ConfigurablePredicate wrapper(wrapped, &root);
  TraceCapture capture("flow");  // the wrapper itself traces nothing
  EXPECT_EQ(wrapper.CheckForException(&agent, agent.Row(0)), 0);  // conversion failed, 10 stays
  // The raw pointer is still valid here because the wrapper, which owns the predicate, lives to
  // the end of the test.
  EXPECT_EQ(standin::FormatCondition(*wrapped->condition()), "FREE_PCT < 10");
  for (const std::string& line : capture.Texts()) EXPECT_EQ(line.find("CheckForException"), std::string::npos);
}

TEST(ConfigurablePredicate, ModifyAndConvertOnTheWrapperLeaveTheWrappedAlone) {
  standin::TableAgent agent;
  agent.AddColumn("FREE_PCT", standin::ColumnType::kInteger);
  std::string error;
  standin::ConditionPredicate* wrapped = new standin::ConditionPredicate(standin::CompileCondition(agent, "FREE_PCT < 10", &error));
  ConfigThreshKey root(nullptr, nullptr, "S");
  ZOV_ConfigurablePredicate wrapper(wrapped, &root);
  char column[] = "FREE_PCT";
  char text[] = "20";
  void* value = nullptr;
  short length = 0;
  // The agent does have FREE_PCT and "20" is a valid integer, so the unknown-column status is not
  // about the arguments: the wrapper gives this answer itself. The 2 is the length of the text.
  EXPECT_EQ(wrapper.ConvertTextThres(&agent, column, text, 2, &value, &length), standin::kStatusUnknownColumn);
  int64_t twenty = 20;
  // The 8 is the size of the int64_t passed in. If this call reached the wrapped predicate, its
  // threshold could become 20, which the check of the condition below would show.
  EXPECT_EQ(wrapper.ModifyPredicate(&agent, column, &twenty, 8), standin::kStatusUnknownColumn);
  EXPECT_EQ(standin::FormatCondition(*wrapped->condition()), "FREE_PCT < 10");
}

TEST(ConfigurablePredicate, PrintSelfWritesItsHeadingFirstAtEveryLevel) {
  standin::TableAgent agent;
  agent.AddColumn("FREE_PCT", standin::ColumnType::kInteger);
  std::string error;
  ConfigThreshKey root(nullptr, nullptr, "S");
  ZOV_ConfigurablePredicate wrapper(new standin::ConditionPredicate(standin::CompileCondition(agent, "FREE_PCT < 10", &error)), &root);
  // With "none" selected, both lines are still expected, so this output does not depend on the
  // trace level. ElementsAre also fixes their order and allows no further line.
  TraceCapture capture("none");
  wrapper.PrintSelf();
  EXPECT_THAT(capture.Texts(), ElementsAre("PrintSelf: User Defined Local Predicates:",
                                           "ZOV_Predicate::PrintSelf: FREE_PCT < 10"));
}

class GetPredicateTest : public LoaderTest {
 protected:
  // VEM_GetPredicate over the test's registry.
  ZOV_Predicate* GetPredicate(const ZOV_Situation* situation, ZOV_Predicate* predicate) {
    return vemcth::GetPredicate(registry_, situation, predicate);
  }
  static ZOV_Situation Situation(const char* name) {
    ZOV_Situation situation{};
    // snprintf cuts a longer name to the size of the array and still terminates it.
    snprintf(situation.name, sizeof situation.name, "%s", name);
    return situation;
  }
};

TEST_F(GetPredicateTest, BeforeLoadingReturnsTheGivenPredicate) {
  TraceCapture capture("all");
  ZOV_Situation s = Situation("S");
  // A predicate on the stack is fine only because it must come back unwrapped: a wrapper deletes
  // what it wraps, which would be an error for this object. The other tests that expect the given
  // pointer back rely on the same thing.
  ZOV_Predicate predicate;
  EXPECT_EQ(GetPredicate(&s, &predicate), &predicate);
}

TEST_F(GetPredicateTest, UnknownSituationGetsItsOwnPredicateAndNoMessage) {
  ASSERT_EQ(LoadFixture("wrapper.xml"), 0);
  // Capturing starts after the load, so messages from loading do not count. "flow" is left out
  // because the entry and exit lines appear under it even for a call that wraps nothing.
  TraceCapture capture("error,state,detail");
  ZOV_Situation s = Situation("NOT_THERE");
  ZOV_Predicate predicate;
  EXPECT_EQ(GetPredicate(&s, &predicate), &predicate);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(GetPredicateTest, RegisteredSituationGetsNewWrappersSharingOneTree) {
  ASSERT_EQ(LoadFixture("wrapper.xml"), 0);
  TraceCapture capture("flow,state");
  ZOV_Situation s = Situation("S");
  bool firstDestroyed = false;
  auto* first = new MockPredicate(&firstDestroyed);
  auto* second = new MockPredicate;
  ZOV_Predicate* a = GetPredicate(&s, first);
  ZOV_Predicate* b = GetPredicate(&s, second);
  ASSERT_NE(a, first);
  ASSERT_NE(a, b);
  auto* wrapperA = dynamic_cast<ZOV_ConfigurablePredicate*>(a);
  auto* wrapperB = dynamic_cast<ZOV_ConfigurablePredicate*>(b);
  // Both casts are asserted before use, since a null result would crash the calls below instead of
  // failing the test.
  ASSERT_NE(wrapperA, nullptr);
  ASSERT_NE(wrapperB, nullptr);
  EXPECT_EQ(wrapperA->root(), Root("S"));
  EXPECT_EQ(wrapperA->root(), wrapperB->root());
  EXPECT_EQ(wrapperA->wrapped(), first);
  char address[32];
  // Builds the address the way the exit line prints it, as 0x and lowercase hex digits, from the
  // pointer the caller received. It is the wrapper's address, not that of the wrapped predicate.
  snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a)));
  // Indexes 0 to 2 are the lines of the first call; those of the second call follow them and are
  // not checked.
  EXPECT_EQ(capture.Texts()[0], "VEM_GetPredicate entry");
  EXPECT_EQ(capture.Texts()[1], "VEM_GetPredicate: Using local thresholds to override situation thresholds.");
  EXPECT_EQ(capture.Texts()[2], std::string("VEM_GetPredicate exit ") + address);
  // Deleting one wrapper must take its own predicate with it but leave the shared tree whole,
  // because the second wrapper still points to it. That is why the tree is read before b is
  // deleted.
  delete a;
  EXPECT_TRUE(firstDestroyed);
  EXPECT_EQ(Tree("S"), "S{X:1}");
  delete b;
}

TEST_F(GetPredicateTest, NullPredicateAndNullSituationAreReturnedUnwrapped) {
  ASSERT_EQ(LoadFixture("wrapper.xml"), 0);
  ZOV_Situation s = Situation("S");
  // The situation is registered here, so the null predicate alone decides the result: there is
  // nothing to wrap.
  EXPECT_EQ(GetPredicate(&s, nullptr), nullptr);
  ZOV_Predicate predicate;
  EXPECT_EQ(GetPredicate(nullptr, &predicate), &predicate);
}

TEST_F(GetPredicateTest, NoStorageForTheWrapperKeepsTheSituationPredicate) {
  if (!alloc_hooks::NewIsHooked()) GTEST_SKIP() << "operator new belongs to the sanitizer runtime here";

  ASSERT_EQ(LoadFixture("wrapper.xml"), 0);
  TraceCapture capture("error,state");
  ZOV_Situation s = Situation("S");
  ZOV_Predicate predicate;
  ZOV_Situation other = Situation("NOT_THERE");
  // Without this lookup the armed failure could be used up by the sort's buffer and never reach
  // the wrapper's allocation.
  GetPredicate(&other, &predicate);  // the registry sorts on its first lookup, with a nothrow buffer
  // Armed directly before the call under test, so that no other allocation comes between and takes
  // the failure.
  alloc_hooks::FailNextNew();
  EXPECT_EQ(GetPredicate(&s, &predicate), &predicate);
  // Exactly one line is expected, so the earlier lookup of the unknown situation must have logged
  // nothing at these levels.
  EXPECT_THAT(capture.Texts(),
              ElementsAre("VEM_GetPredicate: Unable to allocate memory for ZOV_ConfigurablePredicate, using "
                          "situation predicates"));
}

}  // namespace
