/*
 * Builds four small threshold trees once, each with an agent, one row and its predicates, and
 * records the host calls that checking the row makes. Shapes() first checks the row through the
 * ordinary wrapper, then again through forwarding recorders over the same tree, which fill the
 * shape's call list. The replay functions repeat that list without walking the tree, against
 * either the table agent or the trivial host, and finish with the predicate's own check.
 */
#include "shapes.h"

#include "predicate_model.h"

namespace {

// Observes the walk once, so that the limit replays its calls exactly.
class RecordingAgent : public muzov {
 public:
  RecordingAgent(muzov* real, std::vector<HostCall>* calls) : real_(real), calls_(calls) {}
  int MatchColumnValue(void* row, char* column, int op, char* value) override {
    // The pointers are stored as passed, not copied, so a replay needs the storage behind them to
    // be still alive. The operator is not kept.
    calls_->push_back(HostCall{true, column, value, nullptr, 0});
    return real_->MatchColumnValue(row, column, op, value);
  }

 private:
  muzov* real_;
  std::vector<HostCall>* calls_;
};

class RecordingPredicate : public standin::ConditionPredicate {
 public:
  RecordingPredicate(standin::Condition* comparisons, std::vector<HostCall>* calls)
      : standin::ConditionPredicate(comparisons), calls_(calls) {}
  int ModifyPredicate(muzov* agent, char* column, void* value, short length) override {
    calls_->push_back(HostCall{false, column, nullptr, value, length});
    return ZOV_Predicate::ModifyPredicate(agent, column, value, length);
  }

 private:
  std::vector<HostCall>* calls_;
};


ConfigThreshKey* Key(ConfigThreshKey* parent, const char* column, const std::string& value) {
  auto* key = new ConfigThreshKey(parent, column, value.c_str());
  parent->AppendNewConfig(key);
  return key;
}

void Leaf(ConfigThreshKey* parent, const char* column, const std::string& text) {
  parent->AppendNewConfig(new ConfigThreshPredicate(parent, column, text.c_str()));
}

}  // namespace

// Later calls return the same vector. Each Shape stays at one heap address, so pointers taken to
// its members during the build survive the move into the vector and its growth.
std::vector<std::unique_ptr<Shape>>& Shapes() {
  static std::vector<std::unique_ptr<Shape>> shapes;
  if (!shapes.empty()) return shapes;
  for (int kind = 0; kind < 4; ++kind) {
    auto shape = std::make_unique<Shape>();
    Shape* s = shape.get();
    s->agent.AddColumn("MOUNT", standin::ColumnType::kText);
    s->agent.AddColumn("FREE_PCT", standin::ColumnType::kInteger);
    std::string condition = "FREE_PCT < 10";
    std::vector<std::string> row = {"/m0", "7"};
    static const char* const kMounts[] = {"/m0", "/m9", "/other", "/m0"};
    // Equals the row's MOUNT cell for every kind, so the trivial agent matches the same key as the
    // row does.
    s->trivialAgent.matches = kMounts[kind];
    s->root = std::make_unique<ConfigThreshKey>(nullptr, nullptr, "DISK");
    if (kind == 0) {
      s->name = "one_key_matches";
      Leaf(Key(s->root.get(), "MOUNT", "/m0"), "FREE_PCT", "20");
    } else if (kind == 1 || kind == 2) {
      s->name = kind == 1 ? "ten_keys_tenth_matches" : "ten_keys_none_default";
      row[0] = kind == 1 ? "/m9" : "/other";
      for (int k = 0; k < 10; ++k) {
        std::string mount = "/m" + std::to_string(k);
        Leaf(Key(s->root.get(), "MOUNT", mount), "FREE_PCT", std::to_string(20 + k));
      }
      // No key equals /other, so the default supplies 5 and 7 < 5 fails; for /m9 the tenth key
      // supplies 29 and 7 < 29 holds.
      if (kind == 2) {
        auto* fallback = new ConfigThreshKey(s->root.get(), nullptr, nullptr);
        s->root->AppendNewConfig(fallback);
        Leaf(fallback, "FREE_PCT", "5");
      }
    } else {
      s->name = "twenty_leaves";
      condition.clear();
      for (int c = 0; c < 20; ++c) {
        std::string column = "C" + std::to_string(c);
        s->agent.AddColumn(column, standin::ColumnType::kInteger);
        // Cells must follow the order of AddColumn: MOUNT, FREE_PCT, then C0 to C19, 22 in all.
        row.push_back("0");
        condition += (c > 0 ? " AND " : "") + column + " < 1";
        Leaf(s->root.get(), column.c_str(), "2");
      }
    }
    s->agent.AddRow(row, nullptr);
    std::string error;
    s->bare = new standin::ConditionPredicate(standin::CompileCondition(s->agent, condition.c_str(), &error));
    s->wrapper = std::make_unique<ZOV_ConfigurablePredicate>(s->bare, s->root.get());
    s->wrapper->CheckForException(&s->agent, s->agent.Row(0));  // leaves convert on the first row
    RecordingAgent recorder(&s->agent, &s->calls);
    // Runs after the check above, so the recorded value pointers refer to values already
    // converted. It shares the tree but has its own predicate, and goes at the end of this pass
    // while the calls stay in the Shape.
    ZOV_ConfigurablePredicate observer(
        new RecordingPredicate(standin::CompileCondition(s->agent, condition.c_str(), &error), &s->calls), s->root.get());
    observer.CheckForException(&recorder, s->agent.Row(0));
    s->trivial = new TrivialPredicate;
    s->trivialWrapper = std::make_unique<ZOV_ConfigurablePredicate>(s->trivial, s->root.get());
    shapes.push_back(std::move(shape));
  }
  return shapes;
}


namespace {

// The result adds up every call's return value and the final check, so it is not a plain yes or
// no.
int Replay(const Shape* shape, char* row, muzov* agent, ZOV_Predicate* predicate) {
  int results = 0;
  for (const HostCall& call : shape->calls) {
    // Every match is replayed as equality, since HostCall holds no operator.
    results += call.match ? agent->MatchColumnValue(row, call.column, ZOV_MATCH_EQUAL, call.value)
                          : predicate->ModifyPredicate(agent, call.column, call.native, call.length);
  }
  return results + predicate->CheckForException(agent, row);
}

}  // namespace

int ReplayHostCalls(Shape* shape, char* row) { return Replay(shape, row, &shape->agent, shape->bare); }

int ReplayTrivialCalls(Shape* shape, char* row) { return Replay(shape, row, &shape->trivialAgent, shape->trivial); }
