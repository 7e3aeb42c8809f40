// The vemcth tool, the rows' reading as a stage of its own.
#include <csv.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "input/csv_stream.h"
#include "input/rows.h"
#include "support/alloc_hooks.h"
#include "tool/tool_support.h"

namespace {

// Once the first rows have grown the reader's storage, reading a row and
// making it the agent's allocates nothing: the parser's records, the row's
// texts and the agent's cells are reused.
TEST(Rows, ReadingARowAllocatesNothing) {
  std::string path = testing::TempDir() + "vemcth_rows_alloc_" + std::to_string(getpid()) + ".csv";
  {
    std::ofstream file(path);
    file << "HOST,MOUNT,NOTE,FREE_PCT,LOAD\n";
    for (int i = 0; i < 3000; ++i) {  // lines with quotes and lines without, which are read apart
      file << "h" << i % 50 << (i % 3 ? ",\"/var/a,b\"," : ",/var/a b,") << (i % 2 ? "short" : "") << "," << i % 90 << ","
           << i % 7 << ".5\n";
    }
  }
  Rows rows;
  standin::TableAgent agent;
  std::string error;
  ASSERT_TRUE(rows.OpenFile(path, {}, &agent, &error)) << error;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(rows.Next(&error)) << error;
  long before = alloc_hooks::Count();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(rows.Next(&error)) << error;
  EXPECT_EQ(alloc_hooks::Count() - before, 0);
  EXPECT_EQ(standin::TableAgent::Cell(agent.Row(0), 1).text, "/var/a,b");
  EXPECT_EQ(rows.number(), 2000u);
  ASSERT_TRUE(rows.Next(&error) && rows.Next(&error)) << error;
  EXPECT_EQ(standin::TableAgent::Cell(agent.Row(0), 1).text, "/var/a b");
  remove(path.c_str());
}

// With a time column, rows in time order are read once, their times read as
// they come; a time that goes back after the first rows voids the reading
// (the command reads the rows twice, through an index), and first rows out
// of order are never read once.
TEST(Rows, TimedRowsInOrderAreReadOnce) {
  struct Shape {
    const char* name;
    int backAt;  // the row whose time goes back; -1: none
    bool once, confirmed;
  } shapes[] = {{"in_order", -1, true, true}, {"back_late", 5000, true, false}, {"back_early", 10, false, true}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string path = testing::TempDir() + "vemcth_rows_timed_" + shape.name + ".csv";
    auto timeOf = [&](int i) { return i == shape.backAt ? int64_t{1800000000} : 1800000000 + i / 7; };
    {
      std::ofstream file(path);
      file << "HOST,TS\n";
      for (int i = 0; i < 6000; ++i) file << "h" << i % 7 << "," << timeOf(i) << "\n";
    }
    Rows rows;
    rows.WantTime("TS");
    rows.WantOneReading();
    standin::TableAgent agent;
    std::string error;
    ASSERT_TRUE(rows.OpenFile(path, {}, &agent, &error)) << error;
    EXPECT_EQ(rows.ReadingOnce(), shape.once);
    ASSERT_TRUE(rows.OrderByTime(1, "TS", &error)) << error;
    int64_t before = INT64_MIN;
    size_t handed = 0;
    for (; rows.Next(&error); ++handed) {
      if (shape.once && !shape.confirmed && rows.number() > 5000) continue;  // void: tallied only
      EXPECT_EQ(rows.time(), timeOf(static_cast<int>(rows.number()) - 1) * 1000000) << rows.number();
      EXPECT_GE(rows.time(), before);
      before = rows.time();
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(rows.ConfirmOneReading(&error), shape.confirmed);
    EXPECT_EQ(error, "");
    if (shape.confirmed) {
      EXPECT_EQ(handed, 6000u);
      EXPECT_EQ(rows.LatestTime(), timeOf(5999) * 1000000);
    }
    remove(path.c_str());
  }
}

// libcsv alone over the whole text: the records, or false where it refuses the text.
bool ParsedWhole(const std::string& text, std::vector<std::vector<std::string>>* records) {
  struct csv_parser parser;
  csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL);
  std::vector<std::string> record;
  struct Sink {
    std::vector<std::string>* record;
    std::vector<std::vector<std::string>>* records;
  } sink{&record, records};
  auto field = [](void* text, size_t length, void* data) {
    static_cast<Sink*>(data)->record->emplace_back(static_cast<const char*>(text), length);
  };
  auto row = [](int, void* data) {
    auto* s = static_cast<Sink*>(data);
    s->records->push_back(*s->record);
    s->record->clear();
  };
  size_t skip = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  bool parsed = csv_parse(&parser, text.data() + skip, text.size() - skip, field, row, &sink) == text.size() - skip &&
                csv_fini(&parser, field, row, &sink) == 0;
  csv_free(&parser);
  return parsed;
}

// The stream takes lines without quotes apart from the parser, so it must
// read every text as the parser reads it whole: the same records, or a
// refusal of the same texts. Random texts of the bytes that matter (blanks
// at field ends, blank lines, carriage returns alone and before line feeds,
// quotes open across lines, stray quotes), short ones and ones longer than
// the stream's read buffer, so that lines cross from one read to the next.
TEST(CsvStream, ReadsEveryTextAsTheParserReadsItWhole) {
  const char kBytes[] = {'a', 'b', ',', ',', ' ', '\t', '"', '\r', '\n', '\n'};
  std::mt19937 random(47);
  std::string path = testing::TempDir() + "vemcth_csv_stream_" + std::to_string(getpid()) + ".csv";
  size_t refused = 0, quoted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = round % 500 == 0 ? "\xEF\xBB\xBF" : "";
    bool plainLines = round % 3 == 0;  // most lines plain: a quote only now and then
    bool quotedFields = round % 3 == 1;  // most fields wholly in quotes, now and then not quite
    size_t length = round < 2990 ? random() % 40 : 70000 + random() % 5000;
    while (text.size() < length) {
      char c = kBytes[random() % sizeof kBytes];
      if (plainLines && c == '"' && random() % 50 != 0) c = 'q';
      if (quotedFields && c == '"') {
        text += '"';
        for (size_t n = random() % 5; n > 0; --n) text += kBytes[random() % (sizeof kBytes - 4)];  // no quote, CR or LF
        if (random() % 8 == 0) text += kBytes[random() % sizeof kBytes];
        c = '"';
      }
      text += c;
    }
    {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << text;
    }
    std::vector<std::vector<std::string>> expected, got;
    bool parsed = ParsedWhole(text, &expected);
    int descriptor = open(path.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    CsvStream stream;
    std::string error;
    std::vector<std::string> fields;
    size_t line = 0;
    bool started = stream.Read(descriptor, "t.csv", &error);
    while (started && stream.Next(&fields, &line, &error)) got.push_back(fields);
    close(descriptor);
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(error.empty(), parsed) << error;
    if (parsed) {
      EXPECT_EQ(got, expected);
    }
    refused += !parsed;
    quoted += text.find('"') != std::string::npos;
  }
  EXPECT_GT(refused, 100u);  // the cases reach both sides
  EXPECT_LT(refused, 2900u);
  EXPECT_GT(quoted, 1000u);
  remove(path.c_str());
}

}  // namespace
