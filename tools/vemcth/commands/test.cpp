// vemcth test: threshold files under test. Each test file names a threshold
// file, situations and rows with what is expected of them; the rows run
// through the module as `run` runs them, each test file's thresholds loaded
// into a registry of their own.
#include <ctype.h>
#include <string.h>
#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "base/fail.h"
#include "base/files.h"
#include "base/shown.h"
#include "base/suggest.h"
#include "check/session.h"
#include "check/situations.h"
#include "commands/commands.h"
#include "load/project.h"
#include "input/rows.h"
#include "nlohmann/json.hpp"
#include "sinks/test_sinks.h"
#include "vem32.h"
#include "yaml-cpp/eventhandler.h"
#include "yaml-cpp/yaml.h"

namespace {

struct Unusable {
  std::string message;
};

std::string Where(const std::string& file, const YAML::Node& node) {
  return file + ":" + std::to_string(node.Mark().line + 1);
}

void RequireMap(const std::string& file, const YAML::Node& node, const std::string& where) {
  if (!node.IsMap()) throw Unusable{Where(file, node) + ": " + where + " must be a map of names to values"};
}

// Every key of `map` must be one of `known`: a misspelt key would drop what it holds.
void RequireKeys(const std::string& file, const YAML::Node& map, const std::vector<std::string>& known,
                 const std::string& where) {
  RequireMap(file, map, where);
  for (const auto& entry : map) {
    std::string key = entry.first.as<std::string>();
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    std::string list;
    for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
    std::string suggestion = Suggest(key, known);
    throw Unusable{Where(file, entry.first) + ": unknown key '" + key + "' in " + where +
                   (suggestion.empty() ? "" : "; did you mean '" + suggestion + "'?") + " (known: " + list + ")"};
  }
}

std::string Scalar(const std::string& file, const YAML::Node& node, const std::string& what) {
  if (!node.IsScalar()) throw Unusable{Where(file, node) + ": " + what + ": expected a value"};
  return node.Scalar();
}

bool Boolean(const std::string& file, const YAML::Node& node, const std::string& what) {
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    throw Unusable{Where(file, node) + ": " + what + ": expected true or false, got '" +
                   (node.IsScalar() ? node.Scalar() : std::string("a list or map")) + "'"};
  }
  return value;
}

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Runs one test file; throws Unusable for a file that cannot be used.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Rows times columns a test file may give: aliases let a small file expand
// to far more, and no test needs that many.
const size_t kMaxCells = 1000000;

[[noreturn]] void RefuseCells(const std::string& file, size_t line) {
  throw Unusable{file + ":" + std::to_string(line) + ": the rows give more than " + Grouped(kMaxCells) +
                 " cells (aliases expand); split the test file"};
}

// Counts the cells a test file's rows give as the YAML parser reads it, before
// a node is built, so that a file past the cap is refused in the memory of a
// parse rather than of its tree (some 90 times the file's size): the items of
// the top-level `rows` times the items of `columns` plus one, an alias there
// counting its anchor's items, as the rows are counted once built.
class CellCensus : public YAML::EventHandler {
 public:
  explicit CellCensus(const std::string& file) : file_(file) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {
    if (columns_ != kUnknown && rows_ > 0 && rows_ * (columns_ + 1) > kMaxCells) RefuseCells(file_, lastRowLine_);
  }
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { Leaf(mark, anchor); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    if (!open_.empty() && open_.back().isMap && open_.back().children % 2 == 0) {  // a key
      // A key given twice keeps one of the two, and the other's rows or expectations are lost.
      if (!open_.back().keys.insert(value).second) {
        throw Unusable{file_ + ":" + std::to_string(mark.line + 1) + ": '" + Shown(value) +
                       "' is given twice here; the YAML reader keeps one of the two, so merge them"};
      }
      if (open_.size() == 1) pending_ = value == "rows" ? kRows : value == "columns" ? kColumns : kOther;
    }
    Leaf(mark, anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    size_t items = anchor < items_.size() ? items_[anchor] : 0;
    Role role = Child(mark);
    if (role == kRows) AddRows(items, mark);
    if (role == kColumns) SetColumns(items);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Start(mark, anchor, false);
  }
  void OnSequenceEnd() override { End(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Start(mark, anchor, true);
  }
  void OnMapEnd() override { End(); }

 private:
  enum Role { kOther, kRows, kColumns };
  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  struct Open {
    YAML::anchor_t anchor;
    bool isMap;
    Role role;        // of the collection itself: the rows or the columns
    size_t children;  // nodes directly inside so far
    std::set<std::string> keys;  // of a map, the keys so far
  };

  // Counts a node as its parent's child; the role the node has there.
  Role Child(const YAML::Mark& mark) {
    Role role = kOther;
    if (!open_.empty()) {
      Open& parent = open_.back();
      if (open_.size() == 1 && parent.isMap && parent.children % 2 == 1) role = pending_;
      if (parent.role == kRows) AddRows(1, mark);
      ++parent.children;
    }
    return role;
  }
  void Leaf(const YAML::Mark& mark, YAML::anchor_t anchor) {
    Child(mark);
    Remember(anchor, 0);
  }
  void Start(const YAML::Mark& mark, YAML::anchor_t anchor, bool isMap) {
    Role role = Child(mark);
    open_.push_back(Open{anchor, isMap, role, 0, {}});
  }
  void End() {
    Open closed = open_.back();
    open_.pop_back();
    Remember(closed.anchor, closed.isMap ? closed.children / 2 : closed.children);
    if (closed.role == kColumns) SetColumns(closed.children);
  }
  void Remember(YAML::anchor_t anchor, size_t items) {
    if (anchor == YAML::NullAnchor) return;
    if (items_.size() <= anchor) items_.resize(anchor + 1, 0);
    items_[anchor] = items;
  }
  void AddRows(size_t rows, const YAML::Mark& mark) {
    rows_ += rows;
    lastRowLine_ = static_cast<size_t>(mark.line) + 1;
    if (columns_ != kUnknown && rows_ * (columns_ + 1) > kMaxCells) RefuseCells(file_, lastRowLine_);
  }
  void SetColumns(size_t columns) {
    columns_ = columns;
    if (rows_ > 0 && rows_ * (columns_ + 1) > kMaxCells) RefuseCells(file_, lastRowLine_);
  }

  std::string file_;
  std::vector<Open> open_;
  std::vector<size_t> items_;  // by anchor: the items of the collection it names
  Role pending_ = kOther;      // of the value after the document's key just read
  size_t rows_ = 0;
  size_t columns_ = kUnknown;
  size_t lastRowLine_ = 1;
};

// Where a YAML stream's next document starts, and nothing else of it.
class DocumentStart : public YAML::EventHandler {
 public:
  size_t line = 0;  // 1 for the first

  void OnDocumentStart(const YAML::Mark& mark) override { line = static_cast<size_t>(mark.line) + 1; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

FileReport RunTestFile(const std::string& file, const std::regex* only, const std::vector<std::string>& by,
                       const std::string& time) {
  std::string kind;
  if (IsIrregularFile(file, &kind)) throw Unusable{file + ": " + kind};
  YAML::Node doc;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Unusable{file + ": cannot open"};
    CellCensus census(file);
    YAML::Parser parser(in);
    parser.HandleNextDocument(census);
    // A test file is one document: a second one would otherwise go unread, its expectations with it.
    DocumentStart next;
    if (parser.HandleNextDocument(next)) {
      throw Unusable{file + ":" + std::to_string(next.line) +
                     ": a second YAML document; a test file is one document (give each its own file)"};
    }
    doc = YAML::LoadFile(file);
  } catch (const YAML::BadFile&) {
    throw Unusable{file + ": cannot open"};
  } catch (const YAML::ParserException& e) {
    throw Unusable{file + ":" + std::to_string(e.mark.line + 1) + ": syntax error: " + e.msg};
  }
  RequireKeys(file, doc, {"thresholds", "situations", "columns", "rows", "by", "time"}, "the test file");
  for (const char* field : {"thresholds", "columns", "rows"}) {
    if (!doc[field]) throw Unusable{file + ":1: missing '" + field + "'"};
  }
  // Without situations of its own, a test file takes its project's (load/project.h).
  Project project;
  if (!doc["situations"]) {
    std::string error;
    if (!FindProject("", Directory(file), &project, &error)) throw Unusable{file + ":1: " + error};
    if (project.situations.empty()) {
      throw Unusable{file + ":1: missing 'situations' (and no vemcth.yaml above it gives them)"};
    }
  }
  std::string thresholds = doc["thresholds"].as<std::string>();
  if (thresholds.empty() || thresholds[0] != '/') thresholds = Directory(file) + "/" + thresholds;

  if (doc["situations"]) RequireMap(file, doc["situations"], "situations");
  if (!doc["columns"].IsSequence()) {
    throw Unusable{Where(file, doc["columns"]) + ": columns must be a list of NAME[:int|dec|text]"};
  }
  std::vector<std::string> header;
  std::vector<std::string> names;
  for (const YAML::Node& column : doc["columns"]) {
    header.push_back(Scalar(file, column, "a column"));
    int type;
    names.push_back(ParseHeaderField(header.back(), &type));
    // A type after the colon that is none of the three would make the colon part of the name.
    size_t colon = header.back().rfind(':');
    if (type < 0 && colon != std::string::npos) {
      std::string given = header.back().substr(colon + 1);
      // The names other tools give the three types, else the closest of them.
      static const std::map<std::string, std::string> kOtherNames = {
          {"integer", "int"}, {"long", "int"},    {"float", "dec"}, {"double", "dec"},
          {"decimal", "dec"}, {"number", "dec"},  {"string", "text"}, {"str", "text"}};
      std::string folded;
      for (char c : given) folded += static_cast<char>(tolower(static_cast<unsigned char>(c)));
      auto other = kOtherNames.find(folded);
      std::string suggestion = other != kOtherNames.end() ? other->second : Suggest(given, {"int", "dec", "text"});
      throw Unusable{Where(file, column) + ": column " + Shown(header.back()) + ": " + Shown(given) +
                     " is no type; the types are int, dec and text" +
                     (suggestion.empty() ? "" : "; did you mean " + header.back().substr(0, colon) + ":" + suggestion + "?")};
    }
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<YAML::Node> rowNodes;
  // Columns by name, ignoring case as the agent does.
  std::unordered_map<std::string, size_t> columnIndex;
  for (size_t c = 0; c < names.size(); ++c) columnIndex.emplace(Upper(names[c]), c);
  size_t cells = 0;
  for (const YAML::Node& row : doc["rows"]) {
    if ((cells += names.size() + 1) > kMaxCells) RefuseCells(file, row.Mark().line + 1);
    RequireKeys(file, row, {"values", "expect"}, "a row");
    const YAML::Node values = row["values"];
    if (!values || !values.IsMap()) throw Unusable{Where(file, row) + ": a row needs 'values'"};
    std::vector<std::string> texts(names.size());
    std::vector<bool> given(names.size(), false);
    for (const auto& value : values) {
      std::string column = value.first.as<std::string>();
      auto found = columnIndex.find(Upper(column));
      size_t index = found != columnIndex.end() ? found->second : names.size();
      if (index == names.size()) {
        throw Unusable{Where(file, value.first) + ": column " + Shown(column) + " is not in columns"};
      }
      texts[index] = value.second.as<std::string>();
      given[index] = true;
    }
    for (size_t c = 0; c < names.size(); ++c) {
      if (!given[c]) throw Unusable{Where(file, row) + ": the row has no value for column " + names[c]};
    }
    rows.push_back(texts);
    rowNodes.push_back(row);
  }
  // The rows and the situations first: what is expected of them is checked
  // against their columns before the threshold file is loaded.
  Session session;
  Needs needs;
  std::map<std::string, std::string> situationAt;  // where each situation's condition stands
  for (const auto& entry : doc["situations"]) {
    std::string name = entry.first.as<std::string>();
    needs.situations.push_back({name, Scalar(file, entry.second, "situation"), name});
    situationAt[name] = Where(file, entry.second);
  }
  for (const auto& s : project.situations) {
    needs.situations.push_back({s.first, s.second, s.first});
    situationAt[s.first] = Shown(project.path);
  }
  needs.situationWhere = [&](const SituationArgument& s) { return situationAt[s.name] + ": situation " + s.name + ": "; };
  needs.header = &header;
  needs.memoryRows = &rows;
  needs.where = [&](size_t r) {
    return r == static_cast<size_t>(-1) ? Where(file, doc["columns"]) : Where(file, rowNodes[r]);
  };
  if (!session.Prepare(needs)) throw Unusable{session.error()};
  auto findSituation = [&](const std::string& name) -> Situation* {
    for (const std::unique_ptr<Situation>& s : session.situations) {
      if (s->name == name) return s.get();
    }
    return nullptr;
  };
  for (size_t r = 0; r < rowNodes.size(); ++r) {
    if (rowNodes[r]["expect"]) RequireMap(file, rowNodes[r]["expect"], "expect");
    for (const auto& expect : rowNodes[r]["expect"]) {
      Situation* s = findSituation(expect.first.as<std::string>());
      if (s == nullptr) {
        std::vector<std::string> names;
        for (const std::unique_ptr<Situation>& known : session.situations) names.push_back(known->name);
        std::string suggestion = Suggest(expect.first.as<std::string>(), names);
        throw Unusable{Where(file, expect.first) + ": unknown situation " + expect.first.as<std::string>() +
                       (suggestion.empty() ? "" : "; did you mean " + suggestion + "?")};
      }
      RequireKeys(file, expect.second, {"thresholds", "fires"}, "the expectations of " + s->name);
      if (expect.second["fires"]) Boolean(file, expect.second["fires"], "fires");
      if (expect.second["thresholds"]) RequireMap(file, expect.second["thresholds"], "thresholds");
      for (const auto& threshold : expect.second["thresholds"]) {
        Scalar(file, threshold.second, "threshold " + threshold.first.as<std::string>());
        std::string column = threshold.first.as<std::string>();
        bool compared = false;
        for (const standin::Comparison& c : s->compared()) {
          compared = compared || ZOV_CaseCompare(c.column.c_str(), column.c_str()) == 0;
        }
        if (!compared) {
          throw Unusable{Where(file, threshold.first) + ": situation " + s->name + " does not compare column " + column};
        }
        // An expected value that is no value of the column's type can never be met: the file is wrong, not the thresholds.
        std::string wanted = threshold.second.as<std::string>();
        for (const standin::Comparison& c : s->compared()) {
          if (ZOV_CaseCompare(c.column.c_str(), column.c_str()) != 0) continue;
          if (!standin::Converts(c.threshold.type, wanted.data(), wanted.size())) {
            throw Unusable{Where(file, threshold.second) + ": threshold " + Shown(column) + ": '" + Shown(wanted) +
                           "' is no " + standin::ColumnTypeName(c.threshold.type) + ", the type of column " +
                           Shown(column)};
          }
          break;
        }
      }
    }
  }
  if (!session.LoadFile(thresholds, true)) throw Unusable{Where(file, doc["thresholds"]) + ": " + session.error()};
  // The file's own agent columns; else those of --by, where the file has them:
  // a file of one agent's rows needs none, and is not made unusable by them.
  std::vector<std::string> agents;
  if (doc["by"]) {
    const YAML::Node given = doc["by"];
    if (given.IsSequence()) {
      for (const YAML::Node& column : given) agents.push_back(Scalar(file, column, "a column of 'by'"));
    } else {
      std::stringstream columns(Scalar(file, given, "'by'"));  // COLUMN[,COLUMN], as --by takes them
      for (std::string column; std::getline(columns, column, ',');) agents.push_back(column);
    }
    if (!session.SetAgentColumns(agents)) throw Unusable{Where(file, given) + ": by: " + session.error()};
  } else {
    bool all = !by.empty();
    for (const std::string& column : by) all = all && session.agent.FindColumn(column.c_str()) >= 0;
    if (all && !session.SetAgentColumns(by)) throw Unusable{Where(file, doc["columns"]) + ": " + session.error()};
  }
  // The file's own time column; else that of --time, where the file has it: its rows in time order.
  if (doc["time"]) {
    if (!session.SetTime(Scalar(file, doc["time"], "'time'"), {})) {
      throw Unusable{Where(file, doc["time"]) + ": time: " + session.error()};
    }
  } else if (!time.empty() && session.agent.FindColumn(time.c_str()) >= 0 && !session.SetTime(time, {})) {
    throw Unusable{Where(file, doc["columns"]) + ": " + session.error()};
  }
  // Per element: whether some row reached it, and whether some row applied it
  // (a key that matched, a threshold written). Only what applied is covered.
  std::vector<std::vector<bool>> reached, applied;
  for (const std::unique_ptr<Situation>& s : session.situations) {
    reached.emplace_back(s->views.size(), false);
    applied.emplace_back(s->views.size(), false);
  }

  FileReport result;
  result.file = file;
  result.thresholds = thresholds;
  std::string agentWarning = session.AgentWarning();
  if (!agentWarning.empty()) result.warnings.push_back(Where(file, doc["columns"]) + ": " + agentWarning);
  int& expectations = result.expectations;
  std::string failed;  // why the rows stopped, if they did
  if (!session.rows().Rewind(&failed)) throw Unusable{failed};
  while (session.rows().Next(&failed)) {
    size_t r = session.rows().number() - 1;  // in time order with a time column, each with its place in the file
    for (size_t si = 0; si < session.situations.size(); ++si) {
      Situation& s = *session.For(si);
      session.Check(&s);
      for (size_t i = 0; i < s.outcomes.size(); ++i) {
        if (s.outcomes[i].kind != Outcome::kNotReached) reached[si][i] = true;
        if (s.outcomes[i].kind == Outcome::kApplied) applied[si][i] = true;
      }
      const YAML::Node expect = rowNodes[r]["expect"][s.name];
      if (!expect) continue;
      std::string name = "row " + std::to_string(r + 1) + " " + Shown(s.name);
      if (only != nullptr && !std::regex_search(name, *only)) continue;
      std::vector<Unmet> failures;
      for (const auto& threshold : expect["thresholds"]) {
        ++expectations;
        std::string column = threshold.first.as<std::string>();
        std::string wanted = threshold.second.as<std::string>();
        const std::vector<standin::Comparison>& compared = s.compared();
        for (size_t ci = 0; ci < compared.size(); ++ci) {
          const standin::Comparison& c = compared[ci];
          if (ZOV_CaseCompare(c.column.c_str(), column.c_str()) != 0) continue;
          standin::Value value;
          std::string actual = CellText(c.threshold) + " (" + s.Origin(ci) + ")";
          if (standin::ParseValue(c.threshold.type, wanted.data(), wanted.size(), &value) != 0 ||
              standin::CompareValues(value, c.threshold) != 0) {
            failures.push_back({static_cast<uint64_t>(threshold.first.Mark().line) + 1,
                                Shown(column) + " expected " + Shown(wanted) + ", got " + actual});
          }
          break;
        }
      }
      if (expect["fires"]) {
        ++expectations;
        bool wanted = Boolean(file, expect["fires"], "fires");
        if (wanted != s.fires) {
          failures.push_back({static_cast<uint64_t>(expect["fires"].Mark().line) + 1,
                              std::string("fires expected ") + (wanted ? "true" : "false") + ", got " +
                                  (s.fires ? "true" : "false")});
        }
      }
      result.cases.push_back({name, static_cast<uint64_t>(rowNodes[r].Mark().line) + 1, std::move(failures)});
    }
  }
  if (expectations == 0 && only == nullptr) {
    result.cases.push_back({"expectations", 1, {{1, "the file expects nothing: give rows an 'expect:' with "
                                                    "'thresholds:' or 'fires:'"}}});
  }
  for (size_t si = 0; si < session.situations.size(); ++si) {
    const Situation& s = *session.situations[si];
    for (size_t i = 1; i < s.views.size(); ++i) {
      ++result.elements;
      Element element{s.views[i].line(), s.views[i].text()};
      result.applied[thresholds + ":" + std::to_string(element.line) + " " + element.element] =
          reached[si][i] && applied[si][i];
      if (!reached[si][i]) {
        result.unreached.push_back(element);
      } else if (!applied[si][i]) {
        result.unapplied.push_back(element);
      }
    }
  }
  // The situations no test of this file names are untested, every element of them.
  for (const NodeView& view : session.UntestedViews()) {
    result.applied.emplace(thresholds + ":" + std::to_string(view.line()) + " " + view.text(), false);
  }
  return result;
}

// Runs RunTestFile; a file that cannot be used gives a report with its error.
FileReport RunOne(const std::string& file, const std::regex* only, const std::vector<std::string>& by,
                  const std::string& time) {
  FileReport failed;
  failed.file = file;
  try {
    return RunTestFile(file, only, by, time);
  } catch (const Unusable& e) {
    failed.error = e.message;
  } catch (const YAML::Exception& e) {  // a field of the wrong kind, e.g. a list where a map belongs
    failed.error = file + ": " + e.what();
  }
  return failed;
}

}  // namespace

int TestCommand(const TestOptions& options) {
  if (!options.record.empty()) return RecordTests(options);
  if (options.files.empty()) return Fail("test needs FILE (see --help)");
  if (!options.junit.empty()) {
    std::string refused = RefusedOutput(options.junit, options.files);
    if (!refused.empty()) return Fail("--junit: " + refused);
  }
  std::unique_ptr<std::regex> only;
  if (!options.run.empty()) {
    try {
      only.reset(new std::regex(options.run));
    } catch (const std::regex_error&) {
      return Fail("--run: '" + options.run + "' is no regular expression");
    }
  }
  // The files in the order given; those that cannot be used are said at once.
  std::vector<FileReport> reports;
  size_t unusable = 0;
  for (const std::string& file : options.files) {
    reports.push_back(RunOne(file, only.get(), options.by, options.time));
    if (!reports.back().error.empty()) {
      Fail(reports.back().error);
      ++unusable;
    }
  }
  size_t failed = 0, warnings = 0, checks = 0;
  int total = 0;
  // Coverage: the share of the tested threshold files' key, default and
  // threshold elements some row of some test file applied, situations no
  // test names included.
  std::map<std::string, bool> applied;
  for (const FileReport& r : reports) {
    for (const std::string& w : r.warnings) Note(w);
    warnings += r.warnings.size();
    failed += r.failed();
    total += r.expectations;
    checks += r.cases.size();
    for (const auto& element : r.applied) applied[element.first] = applied[element.first] || element.second;
  }
  size_t elements = applied.size(), unreached = 0;
  for (const auto& element : applied) unreached += element.second ? 0 : 1;
  double coverage = elements == 0 ? 100.0 : 100.0 * static_cast<double>(elements - unreached) / static_cast<double>(elements);
  // A --run that selects nothing tests nothing: no green for it.
  bool selected = options.run.empty() || checks > 0 || unusable > 0;
  if (!selected) {
    Note("test --run '" + Shown(options.run) + "' selects no check (checks are named \"row N SITUATION\")");
  }
  bool covered = options.minCoverage < 0 || coverage + 1e-9 >= options.minCoverage;
  if (options.format == Format::kJson) {
    for (const FileReport& r : reports) {
      if (r.error.empty()) std::cout << Dumped(ReportJson(r)) << "\n";
    }
    for (const FileReport& r : reports) {
      if (!r.error.empty()) std::cout << Dumped(ReportJson(r)) << "\n";
    }
    // Last, what the text's last lines say: the totals and the coverage over every file.
    nlohmann::ordered_json totals;
    totals["expectations"] = total;
    totals["failed"] = failed;
    totals["unusable"] = unusable;
    totals["coverage"] = {{"percent", coverage}, {"applied", elements - unreached}, {"elements", elements}};
    std::cout << Dumped(totals) << "\n";
  } else {
    for (const FileReport& r : reports) {
      if (r.error.empty()) ReportTable(r);
    }
    if (options.minCoverage >= 0) {
      char share[160];
      snprintf(share, sizeof share, "coverage: %.1f%% of key, default and threshold elements applied (%zu of %zu)%s",
               coverage, elements - unreached, elements, covered ? "" : ", below --min-coverage");
      std::cout << share << "\n";
    }
    std::cout << (total == 0    ? std::string("no expectation ran")
                  : failed == 0 ? "all " + std::to_string(total) + " expectations passed"
                                : std::to_string(failed) + " of " + std::to_string(total) + " expectations failed");
    if (unusable > 0) std::cout << "; " << unusable << " file" << (unusable == 1 ? "" : "s") << " unusable";
    std::cout << "\n";
  }
  if (!options.junit.empty()) {
    // The threshold files the test files name are known once they were read.
    std::vector<std::string> read;
    for (const FileReport& r : reports) read.push_back(r.thresholds);
    std::string error = RefusedOutput(options.junit, read);
    if (!error.empty()) return Fail("--junit: " + error);
    if (!ReportJunit(reports, options.junit, &error)) return Fail(error);
  }
  return unusable > 0                                          ? kExitUnusable
         : failed == 0 && covered && warnings == 0 && selected ? kExitOk
                                                               : kExitFindings;
}
