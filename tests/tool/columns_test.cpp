// The vemcth tool, columns: how the rows' columns are typed, tallies and --merge.
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include <fstream>
#include <string>
#include <utility>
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

// A file read in blocks that meet gives what its whole reading gives: the
// tallies merged, and every part's records and their indexes, block after
// block; only a cut inside a record's line break in quotes is refused, so
// that its file is read whole. Each agent's rows go to one part, each
// record in quotes, read back as the very fields read.
TEST(VemcthColumns, BlocksThatMeetSplitTheRowsAsTheWholeFileDoes) {
  const std::vector<std::vector<std::string>> rows = {
      {"h1", "/tmp", "5"}, {"h2", " /var ", "7"}, {"h3", "a,b", "9"},     {"h1", "say \"hi\"", "1"},
      {"h2", "two\nlines", "3"}, {"h4", "/", "2"},   {"h3", "/x", "4"}, {"h1", "/y", "6"}};
  const std::string before = "HOST,MOUNT,FREE_PCT\nh1,/tmp,5\nh2,\" /var \",7\nh3,\"a,b\",9\nh1,\"say \"\"hi\"\"\",1\n\n";
  const std::string text = before + "h2,\"two\nlines\",3\nh4,/,2\nh3,/x,4\r\nh1,/y,6\n";
  const std::string path = WriteTemp("blocks.csv", text);
  const size_t parts = 3;
  auto split = [&](const std::string& folder, const std::string& bytes) {
    std::string into = WriteTemp(folder, "");
    remove(into.c_str());
    EXPECT_EQ(mkdir(into.c_str(), 0700), 0);
    return std::make_pair(into, Vemcth("columns --format tallies --rows " + path + " --by HOST --split 3 --into " +
                                       into + (bytes.empty() ? "" : " --bytes " + bytes)));
  };
  auto indexes = [](const std::string& file) {
    std::string bytes = Slurp(file);
    std::vector<uint32_t> read(bytes.size() / 4);
    for (size_t i = 0; i < read.size(); ++i) {
      for (int b = 3; b >= 0; --b) read[i] = read[i] << 8 | static_cast<unsigned char>(bytes[4 * i + b]);
    }
    return read;
  };
  auto whole = split("whole", "");
  ASSERT_EQ(whole.second.status, 0) << whole.second.err;
  std::map<std::string, size_t> partOf;
  std::vector<size_t> seen;
  for (size_t k = 0; k < parts; ++k) {
    std::string records;
    for (uint32_t i : indexes(whole.first + "/" + std::to_string(k) + ".rows")) {
      ASSERT_LT(i, rows.size());
      seen.push_back(i);
      EXPECT_EQ(partOf.emplace(rows[i][0], k).first->second, k) << rows[i][0] << " in two parts";
      for (size_t f = 0; f < rows[i].size(); ++f) {
        records += (f > 0 ? ",\"" : "\"") + Replaced(rows[i][f], "\"", "\"\"") + "\"";
      }
      records += "\n";
    }
    EXPECT_EQ(Slurp(whole.first + "/" + std::to_string(k) + ".csv"), records);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, std::vector<size_t>({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_GT(std::set<size_t>({partOf["h1"], partOf["h2"], partOf["h3"], partOf["h4"]}).size(), 1u);
  // Every cut: the two blocks, or the first refused where the cut is inside the quoted line break.
  const size_t record = before.size(), lineBreak = text.find("two\n") + 3;
  for (size_t cut = 1; cut < text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::string first = "0-" + std::to_string(cut), second = std::to_string(cut) + "-" + std::to_string(text.size());
    auto a = split("a" + std::to_string(cut), first);
    auto b = split("b" + std::to_string(cut), second);
    if (cut > record && cut <= lineBreak + 1) {
      EXPECT_EQ(a.second.status, 2);
      EXPECT_EQ(a.second.err, "vemcth: " + path + ": bytes " + first +
                                  " do not end where a record ends (a line break in quotes): read the file whole\n");
      continue;
    }
    ASSERT_EQ(a.second.status, 0) << a.second.err;
    ASSERT_EQ(b.second.status, 0) << b.second.err;
    std::string ta = WriteTemp("a.t", a.second.out), tb = WriteTemp("b.t", b.second.out);
    EXPECT_EQ(Vemcth("columns --format tallies --merge " + ta + " " + tb).out, whole.second.out);
    uint32_t rowsOfA = nlohmann::json::parse(a.second.out)["rows"].get<uint32_t>();
    for (size_t k = 0; k < parts; ++k) {
      std::string name = "/" + std::to_string(k);
      EXPECT_EQ(Slurp(a.first + name + ".csv") + Slurp(b.first + name + ".csv"), Slurp(whole.first + name + ".csv"));
      std::vector<uint32_t> joined = indexes(a.first + name + ".rows");
      for (uint32_t i : indexes(b.first + name + ".rows")) joined.push_back(i + rowsOfA);
      EXPECT_EQ(joined, indexes(whole.first + name + ".rows"));
    }
  }
  for (const char* refused : {"--bytes 5-5", "--bytes 9-", "--bytes x-9"}) {
    EXPECT_EQ(Vemcth("columns --format tallies --rows " + path + " " + refused).err,
              "vemcth: --bytes: " + std::string(refused + 8) + " is not FROM-TO, two offsets in bytes, FROM below TO\n");
  }
  EXPECT_EQ(Vemcth("columns --rows " + path + " --split 2 --into " + whole.first).err,
            "vemcth: columns: --split goes with --rows and --by\n");
  // A part that would take the place of the rows read is refused before anything is written.
  const std::string input = whole.first + "/0.csv";
  std::ofstream(input, std::ios::binary) << text;
  Result replacing = Vemcth("columns --rows " + input + " --by HOST --split 1 --into " + whole.first);
  EXPECT_EQ(replacing.status, 2);
  EXPECT_EQ(replacing.err, "vemcth: " + input + ": is " + input + ", which this run reads; write to another file\n");
  EXPECT_EQ(Slurp(input), text);
}

}  // namespace
