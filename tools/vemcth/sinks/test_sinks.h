// test's report and its sinks: what running each test file gave (its
// checks, their failures at their lines, the elements no row reached or
// applied, coverage), written as a table, as JSON or as JUnit XML. The
// command (commands/test.cpp) runs the files; these only write.
#ifndef VEMCTH_TOOL_SINKS_TEST_SINKS_H_
#define VEMCTH_TOOL_SINKS_TEST_SINKS_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"

// What running one test file gave: the report the table, JSON and JUnit sinks write.
// An expectation a row did not meet, at its line of the test file.
struct Unmet {
  uint64_t line;
  std::string message;
};
struct Case {
  std::string name;  // "row N SITUATION"
  uint64_t line;
  std::vector<Unmet> failures;
};
struct Element {  // a key, default or threshold element of a situation tested
  uint64_t line;
  std::string element;
};
struct FileReport {
  std::string file;
  std::string error;  // why the file cannot be used; the rest is then empty
  std::string thresholds;
  std::vector<std::string> warnings;
  std::vector<Case> cases;
  int expectations = 0;
  std::vector<Element> unreached;
  std::vector<Element> unapplied;  // reached, but no row applied them
  size_t elements = 0;
  // Every element of the threshold file for coverage, tested or not: by
  // file, line and text, so that test files of one threshold file add up.
  std::map<std::string, bool> applied;
  size_t failed() const {
    size_t n = 0;
    for (const Case& c : cases) n += c.failures.size();
    return n;
  }
  size_t failedCases() const {
    size_t n = 0;
    for (const Case& c : cases) n += c.failures.empty() ? 0 : 1;
    return n;
  }
};

// The JSON sink: one object per file.
nlohmann::ordered_json ReportJson(const FileReport& r);
// The table sink: per file a count line, each failure at its line, what rows missed.
void ReportTable(const FileReport& r);
// The JUnit sink: a suite per file, a case per check; a file that cannot be
// used is a case in error, so CI shows it beside the others. Every text is
// escaped as XML, whatever bytes it holds. Written whole (WriteWhole); false
// with *error when it could not be.
bool ReportJunit(const std::vector<FileReport>& reports, const std::string& path, std::string* error);

#endif  // VEMCTH_TOOL_SINKS_TEST_SINKS_H_
