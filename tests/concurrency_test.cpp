// Agents look situations up and check rows on many threads at once. Every
// thread here makes its first lookups and its first rows at the same moment,
// on situations of its own and on one they share, while another thread keeps
// changing the trace levels. Run under ThreadSanitizer (the tsan preset), it
// shows that the level cache and the registry are read without races; in
// every build it checks that each thread's rows got their own thresholds.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "predicate_model.h"
#include "support/loader_fixture.h"
#include "table_agent.h"
#include "trace_control.h"

namespace {

const int kThreads = 8;
const int kRows = 200;

class ConcurrencyTest : public LoaderTest {};

void Discard(void*, const char*) {}

TEST_F(ConcurrencyTest, FirstLookupsAndRowsAtOnceWhileLevelsChange) {
  // Thread i's own situation S<i> writes FREE_PCT = 10 * (i + 1) for the rows
  // it samples; SHARED holds only keys that no row matches, so its tree is
  // read and never written, which lets threads check it at once.
  std::string xml = "<sits>";
  for (int i = 0; i < kThreads; ++i) {
    xml += "<situation name=\"S" + std::to_string(i) + "\"><key column=\"MOUNT\" value=\"/m" + std::to_string(i) +
           "\"><threshold column=\"FREE_PCT\" value=\"" + std::to_string(10 * (i + 1)) + "\"/></key></situation>";
  }
  xml += "<situation name=\"SHARED\"><key column=\"MOUNT\" value=\"/nowhere\">"
         "<threshold column=\"FREE_PCT\" value=\"99\"/></key></situation></sits>";
  ASSERT_EQ(LoadText(xml), 0);

  standin::TableAgent agent;
  agent.AddColumn("MOUNT", standin::ColumnType::kText);
  agent.AddColumn("FREE_PCT", standin::ColumnType::kInteger);
  for (int i = 0; i < kThreads; ++i) ASSERT_EQ(agent.AddRow({"/m" + std::to_string(i), "15"}, nullptr), 0);

  standin::SetTraceSink(Discard, nullptr);
  standin::SetTraceLevels("none");  // every cached level is stale: each thread's first calls ask the facility

  std::atomic<int> waiting{kThreads + 1};
  std::atomic<bool> done{false};
  auto startTogether = [&waiting] {
    --waiting;
    while (waiting.load() > 0) std::this_thread::yield();
  };
  std::vector<int> ownFired(kThreads, -1);
  std::vector<int> sharedFired(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::string error;
      ZOV_Situation own{};
      snprintf(own.name, sizeof own.name, "S%d", i);
      ZOV_Situation shared{};
      snprintf(shared.name, sizeof shared.name, "SHARED");
      startTogether();
      ZOV_Predicate* mine = vemcth::GetPredicate(registry_, &own, new standin::ConditionPredicate(standin::CompileCondition(agent, "FREE_PCT < 10", &error)));
      ZOV_Predicate* common =
          vemcth::GetPredicate(registry_, &shared, new standin::ConditionPredicate(standin::CompileCondition(agent, "FREE_PCT < 10", &error)));
      int fired = 0, commonFired = 0;
      for (int r = 0; r < kRows; ++r) {
        fired += mine->CheckForException(&agent, agent.Row(static_cast<size_t>(i)));
        commonFired += common->CheckForException(&agent, agent.Row(static_cast<size_t>(i)));
      }
      ownFired[static_cast<size_t>(i)] = fired;
      sharedFired[static_cast<size_t>(i)] = commonFired;
      delete mine;
      delete common;
    });
  }
  std::thread levels([&] {
    startTogether();
    const char* settings[] = {"ConfigurePredicate=flow,error;ProcessThresholds=flow", "none", "all", "error"};
    for (int n = 0; !done.load(); ++n) {
      standin::SetTraceLevels(settings[n % 4]);
      std::this_thread::yield();
    }
  });
  for (std::thread& t : threads) t.join();
  done = true;
  levels.join();
  standin::SetTraceLevels("none");
  standin::SetTraceSink(nullptr, nullptr);

  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    // S0 writes 10: 15 < 10 never holds; every other S<i> writes 20 or more.
    EXPECT_EQ(ownFired[static_cast<size_t>(i)], i == 0 ? 0 : kRows);
    EXPECT_EQ(sharedFired[static_cast<size_t>(i)], 0);  // SHARED writes nothing: 15 < 10
  }
}

}  // namespace
