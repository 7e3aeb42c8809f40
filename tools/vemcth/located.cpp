/*
 * Turns a list of findings into output: LocatedLine builds one line of text for each, and the
 * writers print the whole list to standard output as SARIF, GitHub workflow commands or GitLab
 * issues. WriteLocated picks the writer by the format's name. The SARIF and GitLab writers both
 * call Fingerprints first and read its result by the finding's index, so the two lists must stay
 * parallel. A line of 0 means the finding has no place within its file, and each form copes with
 * that in its own way.
 */
#include "located.h"

#include "colour.h"

#include <stdio.h>

#include <iostream>
#include <map>

#include "fail.h"
#include "nlohmann/json.hpp"
#include "shown.h"

namespace {

// A finding's fingerprint: its check, its file and its source line's text,
// with the count of the same before it, so that it stays when lines above it
// move (messages name lines, so they are left out), and findings alike stay
// apart. FNV-1a, 64 bits, in hex.
std::vector<std::string> Fingerprints(const std::vector<Located>& findings) {
  std::vector<std::string> prints;
  std::map<std::string, size_t> seen;
  for (const Located& f : findings) {
    std::string key = std::string(f.check->id) + '\n' + f.file + '\n' + f.source;
    // The argument is evaluated before the append, so the map is keyed by the text without its
    // count: of three findings alike, the keys end in 0, 1 and 2.
    key += '\n' + std::to_string(seen[key]++);
    uint64_t hash = 14695981039346656037ull;
    for (char c : key) {
      // Where char is signed, a byte above 0x7f would otherwise be sign-extended into the upper
      // bits and give another hash.
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    // Sixteen digits and the end; the zero padding keeps every print the same width.
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    prints.push_back(hex);
  }
  return prints;
}

// A value of a GitHub workflow command: its data, or with `property`, one of its properties.
std::string WorkflowEscaped(const std::string& text, bool property) {
  std::string out;
  // One pass over the text, so the percent signs added here are not escaped again. A colon or
  // comma would end a property early, but is plain text in the data: "a,b" becomes "a%2Cb" only as
  // a property.
  for (char c : Escaped(text)) {
    if (c == '%') {
      out += "%25";
    } else if (property && c == ':') {
      out += "%3A";
    } else if (property && c == ',') {
      out += "%2C";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string LocatedLine(const Located& f, bool painted) {
  std::string severity = f.check->severity;
  // Any severity other than "error" gets the warning's colour.
  if (painted) severity = Painted(severity, severity == "error" ? Hue::kError : Hue::kWarning);
  return Shown(f.line != 0 ? At(f.file, f.line, f.column) : f.file) + ": " + severity + ": " + f.message + " [" +
         f.check->id + "]";
}

void WriteSarif(const std::vector<Located>& findings) {
  nlohmann::ordered_json rules = nlohmann::json::array();
  // Lists every check, found or not, so each result's ruleId has its rule.
  for (const Check& check : Checks()) {
    rules.push_back({{"id", check.id},
                     {"shortDescription", {{"text", check.finds}}},
                     {"fullDescription", {{"text", std::string(check.finds) + ": " + check.matters}}},
                     {"help", {{"text", check.mend}}},
                     {"defaultConfiguration", {{"level", check.severity}}}});
  }
  std::vector<std::string> prints = Fingerprints(findings);
  nlohmann::ordered_json results = nlohmann::json::array();
  for (size_t i = 0; i < findings.size(); ++i) {
    const Located& f = findings[i];
    nlohmann::ordered_json location = {{"artifactLocation", {{"uri", f.file}}}};
    // Without a line the region is left out, and a column is given only beside a line.
    if (f.line != 0) {
      location["region"] = {{"startLine", f.line}};
      if (f.column != 0) location["region"]["startColumn"] = f.column;
    }
    results.push_back({{"ruleId", f.check->id},
                       {"level", f.check->severity},
                       {"message", {{"text", f.message}}},
                       {"locations", nlohmann::json::array({{{"physicalLocation", location}}})},
                       {"partialFingerprints", {{"vemcthFinding/v1", prints[i]}}}});
  }
  nlohmann::ordered_json driver = {{"name", "vemcth"}, {"semanticVersion", VEMCTH_VERSION}, {"rules", rules}};
  nlohmann::ordered_json run = {{"tool", {{"driver", driver}}}, {"results", results}};
  nlohmann::ordered_json sarif;
  sarif["$schema"] = "https://json.schemastore.org/sarif-2.1.0.json";
  sarif["version"] = "2.1.0";
  sarif["runs"] = nlohmann::ordered_json::array({run});
  std::cout << Dumped(sarif) << "\n";
}

void WriteGithub(const std::vector<Located>& findings) {
  for (const Located& f : findings) {
    // The file always comes first, so each later property can bring its own comma: "::error
    // file=a.xml,line=3,col=5,title=...".
    std::cout << "::" << f.check->severity << " file=" << WorkflowEscaped(f.file, true);
    if (f.line != 0) std::cout << ",line=" << f.line;
    if (f.column != 0) std::cout << ",col=" << f.column;
    std::cout << ",title=" << WorkflowEscaped(f.check->id, true) << "::" << WorkflowEscaped(f.message, false) << "\n";
  }
}

void WriteGitlab(const std::vector<Located>& findings) {
  std::vector<std::string> prints = Fingerprints(findings);
  nlohmann::ordered_json issues = nlohmann::json::array();
  for (size_t i = 0; i < findings.size(); ++i) {
    const Located& f = findings[i];
    issues.push_back({{"description", f.message},
                      {"check_name", f.check->id},
                      {"fingerprint", prints[i]},
                      {"severity", std::string(f.check->severity) == "error" ? "major" : "minor"},
                      {"location", {{"path", f.file}, {"lines", {{"begin", f.line != 0 ? f.line : 1}}}}}});
  }
  std::cout << Dumped(issues) << "\n";
}

bool IsLocatedFormat(const std::string& format) {
  return format == "sarif" || format == "github" || format == "gitlab";
}

// A name that IsLocatedFormat does not know writes nothing, so a new format has to be added in
// both.
void WriteLocated(const std::string& format, const std::vector<Located>& findings) {
  if (format == "sarif") WriteSarif(findings);
  if (format == "github") WriteGithub(findings);
  if (format == "gitlab") WriteGitlab(findings);
}
