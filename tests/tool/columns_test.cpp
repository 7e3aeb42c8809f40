// The vemcth tool, columns: how the rows' columns are typed, tallies and --merge.
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "nlohmann/json.hpp"
#include "tool/tool_support.h"

namespace {

// Writes the tallies of the table at `path` beside it, as PATH.t, and returns that name.
std::string Tally(const std::string& path) {
  Result tallied = Vemcth("columns --format tallies --rows " + path);
  EXPECT_EQ(tallied.status, 0) << tallied.err;
  std::ofstream(path + ".t", std::ios::binary) << tallied.out;
  return path + ".t";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Tables tallied apart and merged type as the one table of all their rows:
// the same types (a decimal literal making integers dec), the same refusal
// naming the odd cell in the file and line that hold it, and a header whose
// bytes are not UTF-8 goes through the tallies unchanged.
TEST(VemcthColumns, MergedTalliesTypeAsOneTableOfAllTheRows) {
  const std::string header = "HOST,MOUNT,FREE_PCT,LOAD,T\xb0\n";
  struct Case {
    const char* what;
    std::vector<std::string> parts;  // each a table's rows after the header
    int oddPart;                     // the part whose line the refusal names, or -1
  } cases[] = {
      {"integers in one part, decimals in another", {"h1,/,5,1,0\n", "h2,/var,7.5,2,1\n"}, -1},
      {"an odd value the other part's numbers outweigh", {"h1,/,3,1,0\n", "h2,/,2O,1,0\nh3,/,4,1,0\n"}, 1},
      {"an odd value the first part alone would refuse, text in all",
       {"h1,/,2O,1,0\nh1,/,3,1,0\nh1,/,4,1,0\n", "h2,/,x,1,0\nh2,/,y,1,0\nh2,/,z,1,0\n"}, -1},
      {"a part with no rows", {"", "h\xe9,/tmp,9,0,0\n"}, -1},
  };
  std::string tallies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string all = header;
    tallies.clear();
    std::vector<std::string> paths;
    for (size_t p = 0; p < c.parts.size(); ++p) {
      paths.push_back(WriteTemp("part" + std::to_string(p) + ".csv", header + c.parts[p]));
      all += c.parts[p];
      tallies += " " + Tally(paths.back());
    }
    std::string whole = WriteTemp("all.csv", all);
    for (const char* format : {"table", "json"}) {
      std::string rest = " --by HOST --situation 'D: LOAD > 1.0' --format " + std::string(format);
      Result one = Vemcth("columns --rows " + whole + rest);
      Result merged = Vemcth("columns --merge" + tallies + rest);
      EXPECT_EQ(merged.status, one.status);
      EXPECT_EQ(merged.out, one.out);
      // The odd cell's line in the whole table is its line in its own part: the second part's holds one row.
      std::string expected = c.oddPart < 0 ? one.err : Replaced(one.err, whole + ":3", paths[1] + ":2");
      EXPECT_EQ(merged.err, expected);
    }
  }
  // The last case's tallies: a part with no rows, then one whose header has the byte 0xb0.
  Result json = Vemcth("columns --format json --merge" + tallies);
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<nlohmann::json> lines = JsonLines(json.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["field"], "HOST:text");
  EXPECT_EQ(lines[4]["field"], "T\u00b0:int");  // the byte 0xb0 as the character U+00B0
  EXPECT_EQ(lines[4]["column"], "T\\xb0");      // shown escaped to the operator
  EXPECT_EQ(lines[5]["rows"], 1);
}

// What the reading of one table tells another reader: the first cell whose
// blanks only quotes kept and the first record that spans lines; and tables
// that cannot be typed as one are refused.
TEST(VemcthColumns, TalliesSayWhereAnotherReaderMightReadOtherwise) {
  std::string plain = WriteTemp("plain.csv", "A,B\n 1 , x \n\n \t\n2,y\n");  // a line of blanks is no record
  std::string quoted = WriteTemp("quoted.csv", "A,B\n1,x\n2,\" y\"\n3,\"two\nlines\"\n4,z\n");
  Result a = Vemcth("columns --format tallies --rows " + plain);
  Result b = Vemcth("columns --format tallies --rows " + quoted);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  nlohmann::json ta = nlohmann::json::parse(a.out), tb = nlohmann::json::parse(b.out);
  EXPECT_TRUE(ta["edge_blanks"].is_null());
  EXPECT_TRUE(ta["spanning"].is_null());
  EXPECT_EQ(ta["rows"], 2);
  EXPECT_EQ(tb["edge_blanks"], quoted + ":3");
  EXPECT_EQ(tb["spanning"], quoted + ":4");
  std::string other = WriteTemp("other.csv", "A,C\n1,2\n");
  Tally(plain);
  Tally(other);
  std::string garbled = WriteTemp("garbled.t", "{\"source\":\"x\"}\n");
  struct Refusal {
    std::string arguments, error;
  } refusals[] = {
      {"--merge " + plain + ".t " + other + ".t",
       "vemcth: " + other + ": its header is not that of " + plain + "; the tables typed as one must have one\n"},
      {"--merge " + garbled, "vemcth: " + garbled + ":1: not the tallies vemcth columns --format tallies writes\n"},
      {"--merge " + plain + ".t --by NOPE", "vemcth: --by: " + plain + " has no column NOPE\n"},
      {"", "vemcth: columns: give --rows FILE or --merge TALLIES...\n"},
  };
  for (const Refusal& r : refusals) {
    Result refused = Vemcth("columns " + r.arguments);
    EXPECT_EQ(refused.status, 2) << r.arguments;
    EXPECT_EQ(refused.err, r.error);
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
