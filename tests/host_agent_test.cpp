// The stand-in agent's table and the predicate model that thresholds are written into.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "predicate_model.h"
#include "table_agent.h"
#include "vem32.h"

namespace {

// A disk table: MOUNT text, FREE_PCT int, LOAD dec.
class DiskTable : public testing::Test {
 protected:
  // The order here fixes the indexes the tests below count on: MOUNT is 0, FREE_PCT 1 and LOAD 2.
  // The columns must come before the rows, since AddRow gives a row one cell for each column known
  // at that moment.
  void SetUp() override {
    ASSERT_TRUE(agent_.AddColumn("MOUNT", standin::ColumnType::kText));
    ASSERT_TRUE(agent_.AddColumn("FREE_PCT", standin::ColumnType::kInteger));
    ASSERT_TRUE(agent_.AddColumn("LOAD", standin::ColumnType::kDecimal));
    ASSERT_EQ(agent_.AddRow({"/tmp", "15", "0.5"}, nullptr), 0);
    ASSERT_EQ(agent_.AddRow({"/var", "3", "2.25"}, nullptr), 0);
  }

  // Compiles against agent_'s own columns, so a condition can only name MOUNT, FREE_PCT or LOAD. A
  // condition that does not compile fails the test with the compiler's message.
  std::unique_ptr<standin::ConditionPredicate> Predicate(const char* condition) {
    std::string error;
    standin::Condition* comparisons = standin::CompileCondition(agent_, condition, &error);
    EXPECT_NE(comparisons, nullptr) << error;
    return std::make_unique<standin::ConditionPredicate>(comparisons);
  }

  standin::TableAgent agent_;
};

TEST_F(DiskTable, TableRefusesBadColumnsAndCells) {
  // The names' hash folds ASCII case, so "mount" lands on the slot of MOUNT and counts as taken,
  // even with the same type.
  EXPECT_FALSE(agent_.AddColumn("mount", standin::ColumnType::kText));
  EXPECT_FALSE(agent_.AddColumn("", standin::ColumnType::kText));
  // 99 is no column's index, so a call that fails without reporting its column shows up.
  size_t bad = 99;
  // Cells convert from left to right and the first failure ends the row: "/a" is fine as text,
  // "12x" stops at the x, hence index 1.
  EXPECT_EQ(agent_.AddRow({"/a", "12x", "1"}, &bad), standin::kStatusBadValue);
  EXPECT_EQ(bad, 1u);
  // 1e999 is well-formed but larger than a double can hold, so the status is out of range and not
  // bad value.
  EXPECT_EQ(agent_.AddRow({"/a", "1", "1e999"}, &bad), standin::kStatusOutOfRange);
  EXPECT_EQ(bad, 2u);
  // AddRow builds the cells aside and appends them only once all have converted, so both refused
  // rows leave the two of SetUp alone.
  EXPECT_EQ(agent_.RowCount(), 2u);
  EXPECT_EQ(agent_.FindColumn("free_pct"), 1);
  EXPECT_EQ(agent_.FindColumn(nullptr), -1);
}

// A caller asks with the same text again and again, but the text at one
// address may change, and agents differ: each ask gets its own agent's
// column for the bytes it holds now.
TEST(TableAgentColumns, ATextFindsItsAgentsColumnWhateverWasAskedBefore) {
  // The two agents hold HOST and MOUNT at swapped indexes, so an index remembered from one is
  // wrong for the other unless the name is checked again.
  standin::TableAgent a, b;
  for (const char* name : {"HOST", "MOUNT", "MOUNTED"}) ASSERT_TRUE(a.AddColumn(name, standin::ColumnType::kText));
  for (const char* name : {"MOUNT", "HOST"}) ASSERT_TRUE(b.AddColumn(name, standin::ColumnType::kText));
  struct Ask {
    standin::TableAgent* agent;
    const char* text;
    int column;
  } asks[] = {
      {&a, "MOUNTED", 2}, {&a, "MOUNT", 1}, {&b, "MOUNT", 0}, {&a, "MOUNT", 1},  {&b, "HOST", 1},
      {&a, "HOST", 0},    {&a, "host", 0},  {&b, "MOUNTED", -1}, {&a, "MOUN", -1}, {&b, "HOSTS", -1},
  };
  // FindColumn picks its per-thread hint by the text's address, so all these asks share one hint.
  // After MOUNTED in a the hint says column 2; MOUNT then differs from that name's bytes, and the
  // hashed lookup gives 1. For b, that hint points at HOST, so MOUNT is looked up again and gives
  // 0.
  char text[16];  // one address for every ask
  for (const Ask& ask : asks) {
    strcpy(text, ask.text);
    EXPECT_EQ(ask.agent->FindColumn(text), ask.column) << (ask.agent == &a ? "a " : "b ") << ask.text;
  }
}

// Each case answers alike with its column and value texts pinned (resolved
// once, then found by their addresses) as without.
TEST_F(DiskTable, MatchColumnValueConvertsToTheColumnType) {
  struct Case {
    const char* column;
    int op;
    const char* value;
    // Numbers are compared after conversion: "+15" and "015" both equal the cell 15, and "0.50"
    // and "5e-1" both read as the double 0.5. Text is compared byte for byte, so "/TMP" is not
    // "/tmp", while the column's name may come in either case.
    int matches;
  } cases[] = {
      {"MOUNT", 1, "/tmp", 1},   {"MOUNT", 1, "/TMP", 0},    {"mount", 1, "/tmp", 1},
      {"FREE_PCT", 1, "15", 1},  {"FREE_PCT", 1, "+15", 1},  {"FREE_PCT", 1, "015", 1},
      {"FREE_PCT", 1, "16", 0},  {"FREE_PCT", 1, "abc", 0},  {"LOAD", 1, "0.50", 1},
      {"LOAD", 1, "5e-1", 1},    {"NOPE", 1, "/tmp", 0},     {"MOUNT", 2, "/tmp", 0},
      {"MOUNT", 1, nullptr, 0},
  };
  // Equal value literals may share one address, and a pin is found by its value's address and then
  // checked against the column's address. With one buffer for all cases, the pin made for "mount"
  // and "/tmp" could still answer when the buffer reads NOPE.
  char columns[sizeof cases / sizeof cases[0]][32];  // each case's own, as each key's text stays its own
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + (c.value ? c.value : "(null)"));
    char* column = columns[&c - cases];
    strcpy(column, c.column);
    // Nothing is pinned yet under this column text, so the answer comes from the lookup by name;
    // the same call after Pin takes the stored index and converted value. A null value is ignored
    // by Pin and matches nothing either way.
    EXPECT_EQ(agent_.MatchColumnValue(agent_.Row(0), column, c.op, const_cast<char*>(c.value)), c.matches);
    agent_.Pin(column, c.value);
    EXPECT_EQ(agent_.MatchColumnValue(agent_.Row(0), column, c.op, const_cast<char*>(c.value)), c.matches) << "pinned";
  }
}

// A pin stands for the columns it saw: one made before its column was added
// is forgotten, and a value pinned with one column text is not taken for another's.
TEST(TableAgentColumns, PinsAreForgottenWhenAColumnIsAdded) {
  standin::TableAgent agent;
  ASSERT_TRUE(agent.AddColumn("MOUNT", standin::ColumnType::kText));
  char column[] = "STATE", other[] = "MOUNT", value[] = "down";
  // This pin records index -1, which on its own means that the value matches nothing.
  agent.Pin(column, value);  // no such column yet
  ASSERT_TRUE(agent.AddColumn("STATE", standin::ColumnType::kText));
  ASSERT_EQ(agent.AddRow({"down", "down"}, nullptr), 0);
  // Adding STATE dropped the pin, so the column is looked up afresh and found. Had the pin been
  // kept, its index of -1 would make this 0.
  EXPECT_EQ(agent.MatchColumnValue(agent.Row(0), column, 1, value), 1);
  agent.Pin(column, value);
  ASSERT_EQ(agent.AddRow({"/tmp", "down"}, nullptr), 0);
  // The value's address leads to the pin for STATE, whose cell here is "down". The column's
  // address differs, so the pin is passed over and MOUNT's own cell is compared.
  EXPECT_EQ(agent.MatchColumnValue(agent.Row(1), other, 1, value), 0);  // MOUNT is /tmp
  EXPECT_EQ(agent.MatchColumnValue(agent.Row(1), column, 1, value), 1);
}

// Integers: decimal digits with one optional sign, within 64 bits, whatever
// their length; nothing before or after them, nothing past `length` read.
TEST(StandinValues, IntegersAreTheirDigitsWithinSixtyFourBits) {
  // Up to 18 bytes after the sign are summed digit by digit; longer texts go through from_chars,
  // which detects overflow. The cases lie on both sides of that limit, and leading zeros count
  // towards it. '/' and ':' are the ASCII neighbours of '0' and '9', so they test both ends of the
  // digit check.
  struct Case {
    const char* text;
    // "1239" with length 3 must read as 123, which shows that the parser stops at the length and
    // not at the NUL.
    size_t length;  // 0: the whole text
    int status;
    int64_t integer;
  } cases[] = {
      {"0", 0, 0, 0},
      {"007", 0, 0, 7},
      {"-42", 0, 0, -42},
      {"+42", 0, 0, 42},
      {"-0", 0, 0, 0},
      {"123456789012345678", 0, 0, 123456789012345678},
      {"-123456789012345678", 0, 0, -123456789012345678},
      {"1234567890123456789", 0, 0, 1234567890123456789},
      {"9223372036854775807", 0, 0, INT64_MAX},
      {"-9223372036854775808", 0, 0, INT64_MIN},
      {"000000000000000000001", 0, 0, 1},
      {"9223372036854775808", 0, standin::kStatusOutOfRange, 0},
      {"99999999999999999999", 0, standin::kStatusOutOfRange, 0},
      {"1239", 3, 0, 123},
      {"12a", 0, standin::kStatusBadValue, 0},
      {"12345678901234567a", 0, standin::kStatusBadValue, 0},
      {"1 ", 0, standin::kStatusBadValue, 0},
      {" 1", 0, standin::kStatusBadValue, 0},
      {"1:", 0, standin::kStatusBadValue, 0},
      {"1/", 0, standin::kStatusBadValue, 0},
      {"+-1", 0, standin::kStatusBadValue, 0},
      {"--1", 0, standin::kStatusBadValue, 0},
      {"-", 0, standin::kStatusBadValue, 0},
      {"+", 0, standin::kStatusBadValue, 0},
      {"", 0, standin::kStatusBadValue, 0},
      {"1.0", 0, standin::kStatusBadValue, 0},
      {"1e3", 0, standin::kStatusBadValue, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    standin::Value value;
    size_t length = c.length != 0 ? c.length : strlen(c.text);
    ASSERT_EQ(standin::ParseValue(standin::ColumnType::kInteger, c.text, length, &value), c.status);
    // Converts must agree with ParseValue on every case, as callers may ask it first and never see
    // the status.
    EXPECT_EQ(standin::Converts(standin::ColumnType::kInteger, c.text, length), c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(value.integer, c.integer);
    }
  }
}

TEST_F(DiskTable, ConvertTextThresGivesTheNativeFormOrAStatus) {
  // One comparison for each column type, so that each kind of conversion is reached. BUSY is
  // absent from the condition and is refused.
  std::unique_ptr<standin::ConditionPredicate> predicate = Predicate("FREE_PCT < 10 AND LOAD >= 1.5 AND MOUNT != 'x'");
  struct Case {
    const char* column;
    const char* text;
    int status;
    // Both number types take 8 bytes. A text takes its own byte count without a NUL: 5 for
    // "/home", and 0 for the empty text, which still succeeds with a non-null value.
    short length;
  } cases[] = {
      {"FREE_PCT", "20", 0, 8},
      {"FREE_PCT", "-7", 0, 8},
      {"FREE_PCT", "abc", standin::kStatusBadValue, 0},
      {"FREE_PCT", "12x", standin::kStatusBadValue, 0},
      {"FREE_PCT", "", standin::kStatusBadValue, 0},
      {"FREE_PCT", "99999999999999999999", standin::kStatusOutOfRange, 0},
      {"LOAD", "2.5", 0, 8},
      {"LOAD", "nan", standin::kStatusBadValue, 0},
      {"MOUNT", "/home", 0, 5},
      {"MOUNT", "", 0, 0},
      {"BUSY", "1", standin::kStatusUnknownColumn, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.text);
    char column[32];
    strcpy(column, c.column);
    void* value = nullptr;
    short length = 0;
    EXPECT_EQ(predicate->ConvertTextThres(&agent_, column, const_cast<char*>(c.text),
                                          static_cast<int>(strlen(c.text)), &value, &length),
              c.status);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(value != nullptr, c.status == 0);
    // The converted value belongs to the caller and is released with free. After a failure it is
    // null, which free accepts.
    free(value);
  }
}

TEST_F(DiskTable, ModifyPredicateMovesTheThresholdTheCheckUses) {
  std::unique_ptr<standin::ConditionPredicate> predicate = Predicate("FREE_PCT < 10");
  EXPECT_EQ(predicate->CheckForException(&agent_, agent_.Row(0)), 0);  // 15 < 10 fails
  EXPECT_EQ(predicate->CheckForException(&agent_, agent_.Row(1)), 1);  // 3 < 10 holds
  char column[] = "FREE_PCT";
  char text[] = "20";
  void* value = nullptr;
  short length = 0;
  ASSERT_EQ(predicate->ConvertTextThres(&agent_, column, text, 2, &value, &length), 0);
  ASSERT_EQ(predicate->ModifyPredicate(&agent_, column, value, length), 0);
  // Freed before the predicate is used again: the checks below hold only if ModifyPredicate kept
  // the number itself and not this pointer.
  free(value);
  EXPECT_EQ(standin::FormatCondition(*predicate->condition()), "FREE_PCT < 20");
  // Row 0 has 15 free, which failed against 10 and now passes against 20.
  EXPECT_EQ(predicate->CheckForException(&agent_, agent_.Row(0)), 1);
  // LOAD is a column of the table, but this condition does not compare it, so there is no
  // threshold to move.
  char other[] = "LOAD";
  int64_t eight = 8;
  EXPECT_EQ(predicate->ModifyPredicate(&agent_, other, &eight, 8), standin::kStatusUnknownColumn);
  EXPECT_EQ(predicate->ModifyPredicate(&agent_, column, &eight, 4), standin::kStatusBadLength);
  EXPECT_EQ(predicate->ModifyPredicate(&agent_, column, nullptr, 8), standin::kStatusBadValue);
}

TEST_F(DiskTable, DefaultPredicateComparesNothing) {
  // The base class on its own: it knows no column, refuses to convert or modify, and its check
  // does not fire.
  ZOV_Predicate predicate;
  char column[] = "FREE_PCT";
  char text[] = "20";
  void* value = nullptr;
  short length = 0;
  EXPECT_EQ(predicate.ConvertTextThres(&agent_, column, text, 2, &value, &length), standin::kStatusUnknownColumn);
  int64_t twenty = 20;
  EXPECT_EQ(predicate.ModifyPredicate(&agent_, column, &twenty, 8), standin::kStatusUnknownColumn);
  EXPECT_EQ(predicate.CheckForException(&agent_, agent_.Row(0)), 0);
}

TEST_F(DiskTable, ConditionsCompileOrSayWhy) {
  struct Case {
    const char* condition;
    const char* error;  // null: compiles
  } cases[] = {
      {"FREE_PCT <= 10 and MOUNT == \"/tmp\"", nullptr},
      {"LOAD>1.5", nullptr},
      {"NOPE < 1", "unknown column NOPE"},
      {"FREE_PCT ~ 1", "expected one of < <= > >= == != after FREE_PCT"},
      {"FREE_PCT < abc", "value 'abc' does not fit column FREE_PCT (int)"},
      {"FREE_PCT <", "expected a value after FREE_PCT <"},
      {"MOUNT == '/tmp", "unterminated quoted value after MOUNT"},
      {"FREE_PCT < 1 OR LOAD > 1", "expected AND before 'OR LOAD > 1'"},
      {"", "expected a column name at the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    std::string error;
    // A failed compile returns null and puts its reason in error; the messages are compared word
    // for word, so changing their wording breaks this test.
    std::unique_ptr<standin::Condition> compiled(standin::CompileCondition(agent_, c.condition, &error));
    if (c.error == nullptr) {
      EXPECT_NE(compiled, nullptr) << error;
    } else {
      EXPECT_EQ(compiled, nullptr);
      EXPECT_EQ(error, c.error);
    }
  }
}

// FREE_PCT holds 15 and 3, which order differently as text, where "15" comes before "3"; "FREE_PCT
// > 3" holding for row 0 shows a numeric comparison. MOUNT does compare as text: "/tmp" is before
// "/u" and "/var" after it.
TEST_F(DiskTable, EveryOperatorComparesInTheColumnType) {
  struct Case {
    const char* condition;
    int row0;  // /tmp 15 0.5
    int row1;  // /var 3 2.25
  } cases[] = {
      {"FREE_PCT < 15", 0, 1},  {"FREE_PCT <= 15", 1, 1}, {"FREE_PCT > 3", 1, 0},
      {"FREE_PCT >= 3", 1, 1},  {"FREE_PCT == 3", 0, 1},  {"FREE_PCT != 3", 1, 0},
      {"LOAD > 1", 0, 1},       {"MOUNT < '/u'", 1, 0},   {"MOUNT == '/tmp' AND FREE_PCT > 10", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    std::unique_ptr<standin::ConditionPredicate> predicate = Predicate(c.condition);
    EXPECT_EQ(predicate->CheckForException(&agent_, agent_.Row(0)), c.row0);
    EXPECT_EQ(predicate->CheckForException(&agent_, agent_.Row(1)), c.row1);
  }
}

}  // namespace
