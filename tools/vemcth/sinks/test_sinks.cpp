/*
 * Turns the results of test files into JSON, plain text on standard output or JUnit XML. The three
 * functions only read the reports they get and share no state, so their order does not matter.
 * ReportJson and ReportTable take one file at a time, while ReportJunit takes them all because its
 * root element carries totals.
 */
#include "sinks/test_sinks.h"

#include <iostream>
#include <sstream>

#include "base/files.h"
#include "base/shown.h"

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// An unusable file gives an object of just file and error, so a reader must look for error before
// the other keys.
nlohmann::ordered_json ReportJson(const FileReport& r) {
  if (!r.error.empty()) return Json{{"file", r.file}, {"error", r.error}};
  Json out;
  out["file"] = r.file;
  out["thresholds"] = r.thresholds;
  out["warnings"] = r.warnings;
  // Made an array up front, so that a file without cases gives [] and not null.
  out["cases"] = Json::array();
  for (const Case& c : r.cases) {
    Json failures = Json::array();
    for (const Unmet& f : c.failures) failures.push_back({{"line", f.line}, {"message", f.message}});
    out["cases"].push_back({{"name", c.name}, {"line", c.line}, {"failures", failures}});
  }
  out["expectations"] = r.expectations;
  // The pairs hold pointers, so neither list is copied; both keys are written even when their list
  // is empty.
  for (const auto& kind : {std::make_pair("unreached", &r.unreached), std::make_pair("unapplied", &r.unapplied)}) {
    out[kind.first] = Json::array();
    for (const Element& e : *kind.second) out[kind.first].push_back({{"line", e.line}, {"element", e.element}});
  }
  out["elements"] = r.elements;  // key, default and threshold elements of the situations tested
  return out;
}

// The failed figure counts unmet expectations, not cases: a case with two failures adds 2 here but
// 1 to the JUnit failures.
void ReportTable(const FileReport& r) {
  std::cout << r.file << ": " << r.cases.size() << " checks, " << r.expectations << " expectations, " << r.failed()
            << " failed\n";
  for (const Case& c : r.cases) {
    for (const Unmet& f : c.failures) std::cout << "  " << r.file << ":" << f.line << ": " << c.name << ": " << f.message << "\n";
  }
  for (const Element& u : r.unapplied) {
    std::cout << "  tested but applied by no row: " << r.thresholds << ":" << u.line << " " << u.element << "\n";
  }
  for (const Element& u : r.unreached) {
    std::cout << "  not reached by any row: " << r.thresholds << ":" << u.line << " " << u.element << "\n";
  }
}

bool ReportJunit(const std::vector<FileReport>& reports, const std::string& path, std::string* error) {
  std::ostringstream junit;
  // Summed in a pass of their own, since they stand in the root's opening tag. An unusable file
  // counts as one test and one error: beside a file of 3 cases, 1 of them failing, the root says
  // tests 4, failures 1, errors 1.
  size_t cases = 0, failedCases = 0, errors = 0;
  for (const FileReport& r : reports) {
    if (!r.error.empty()) {
      ++cases;
      ++errors;
      continue;
    }
    cases += r.cases.size();
    failedCases += r.failedCases();
  }
  junit << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" << cases << "\" failures=\"" << failedCases
        << "\" errors=\"" << errors << "\">\n";
  for (const FileReport& r : reports) {
    if (r.error.empty()) continue;
    std::string name = XmlEscaped(r.file);
    std::string message = XmlEscaped(r.error);
    junit << "  <testsuite name=\"" << name << "\" tests=\"1\" failures=\"0\" errors=\"1\">\n"
          << "    <testcase classname=\"" << name << "\" name=\"load\">\n"
          << "      <error message=\"" << message << "\">" << message << "</error>\n"
          << "    </testcase>\n  </testsuite>\n";
  }
  for (const FileReport& r : reports) {
    if (!r.error.empty()) continue;
    std::string name = XmlEscaped(r.file);
    junit << "  <testsuite name=\"" << name << "\" tests=\"" << r.cases.size() << "\" failures=\"" << r.failedCases()
          << "\">\n";
    for (const Case& c : r.cases) {
      junit << "    <testcase classname=\"" << name << "\" name=\"" << XmlEscaped(c.name) << "\"";
      if (c.failures.empty()) {
        junit << "/>\n";
        continue;
      }
      // One failure per case, as JUnit has it: the first in its message, every one in its text.
      std::string first = r.file + ":" + std::to_string(c.failures[0].line) + ": " + c.failures[0].message;
      // With 3 failures the message is the first, then (and 2 more).
      if (c.failures.size() > 1) first += " (and " + std::to_string(c.failures.size() - 1) + " more)";
      std::string all;
      for (const Unmet& f : c.failures) all += r.file + ":" + std::to_string(f.line) + ": " + f.message + "\n";
      junit << ">\n      <failure message=\"" << XmlEscaped(first) << "\">" << XmlEscaped(all) << "</failure>\n"
            << "    </testcase>\n";
    }
    junit << "  </testsuite>\n";
  }
  junit << "</testsuites>\n";
  return WriteWhole(path, junit.str(), error);
}
