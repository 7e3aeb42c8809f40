#include "sinks/located.h"

#include "base/colour.h"

#include <stdio.h>

#include <iostream>
#include <map>

#include "base/fail.h"
#include "base/shown.h"
#include "nlohmann/json.hpp"

namespace {

// FNV-1a, 64 bits, in hex.
std::string Fnv(const std::string& key) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// A finding's fingerprint: its check, its file and its source line's text,
// with the count of the same before it, so that it stays when lines above it
// move (messages name lines, so they are left out), and findings alike stay
// apart.
std::vector<std::string> Fingerprints(const std::vector<Located>& findings) {
  std::vector<std::string> prints;
  std::map<std::string, size_t> seen;
  for (const Located& f : findings) {
    std::string key = std::string(f.check->id) + '\n' + f.file + '\n' + f.source;
    key += '\n' + std::to_string(seen[key]++);
    prints.push_back(Fnv(key));
  }
  return prints;
}

std::vector<std::string>* inputs = nullptr;

// A failure as the sinks place it: at the input its message starts with, and
// the line after it; else at the first input given, as a whole.
struct Placed {
  std::string file;
  uint64_t line = 0;
  std::string message;
};

Placed PlaceOf(const std::string& message) {
  Placed placed{std::string(), 0, message};
  if (inputs == nullptr) return placed;
  for (const std::string& input : *inputs) {
    if (input.empty() || message.compare(0, input.size(), input) != 0 || message.size() <= input.size() ||
        message[input.size()] != ':' || input.size() <= placed.file.size()) {
      continue;
    }
    placed.file = input;
  }
  if (placed.file.empty()) {
    if (!inputs->empty()) placed.file = inputs->front();
    return placed;
  }
  size_t at = placed.file.size() + 1;
  while (at < message.size() && message[at] >= '0' && message[at] <= '9' && placed.line < (1ull << 60)) {
    placed.line = placed.line * 10 + static_cast<uint64_t>(message[at++] - '0');
  }
  return placed;
}

std::vector<Placed> PlacedFailures() {
  std::vector<Placed> all;
  for (const std::string& message : Failures()) all.push_back(PlaceOf(message));
  return all;
}

// A value of a GitHub workflow command: its data, or with `property`, one of
// its properties, escaped as the runner unescapes them. Nothing else needs
// escaping there: the output stream keeps the terminal safe.
std::string WorkflowEscaped(const std::string& text, bool property) {
  std::string out;
  for (char c : text) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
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

const char kInputUnusable[] = "input/unusable";

void SetInputs(const std::vector<std::string>& given) {
  if (inputs == nullptr) inputs = new std::vector<std::string>;
  *inputs = given;
}

std::string LocatedLine(const Located& f, bool painted) {
  std::string severity = f.check->severity;
  if (painted) severity = Painted(severity, severity == "error" ? Hue::kError : Hue::kWarning);
  return Shown(f.line != 0 ? At(f.file, f.line, f.column) : f.file) + ": " + severity + ": " + f.message + " [" +
         f.check->id + "]";
}

void WriteSarif(const std::vector<Located>& findings) {
  nlohmann::ordered_json rules = nlohmann::json::array();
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
  nlohmann::ordered_json notifications = nlohmann::json::array();
  for (const Placed& failure : PlacedFailures()) {
    nlohmann::ordered_json notification = {{"descriptor", {{"id", kInputUnusable}}},
                                           {"level", "error"},
                                           {"message", {{"text", failure.message}}}};
    if (!failure.file.empty()) {
      nlohmann::ordered_json location = {{"artifactLocation", {{"uri", failure.file}}}};
      if (failure.line != 0) location["region"] = {{"startLine", failure.line}};
      notification["locations"] = nlohmann::json::array({{{"physicalLocation", location}}});
    }
    notifications.push_back(notification);
  }
  nlohmann::ordered_json unusable = {{"id", kInputUnusable},
                                     {"shortDescription", {{"text", "an input vemcth could not use"}}},
                                     {"defaultConfiguration", {{"level", "error"}}}};
  nlohmann::ordered_json driver = {{"name", "vemcth"},
                                   {"semanticVersion", VEMCTH_VERSION},
                                   {"notifications", nlohmann::json::array({unusable})},
                                   {"rules", rules}};
  nlohmann::ordered_json invocation = {{"executionSuccessful", notifications.empty()}};
  if (!notifications.empty()) invocation["toolExecutionNotifications"] = notifications;
  nlohmann::ordered_json run = {{"tool", {{"driver", driver}}},
                                {"invocations", nlohmann::json::array({invocation})},
                                {"results", results}};
  nlohmann::ordered_json sarif;
  sarif["$schema"] = "https://json.schemastore.org/sarif-2.1.0.json";
  sarif["version"] = "2.1.0";
  sarif["runs"] = nlohmann::ordered_json::array({run});
  std::cout << Dumped(sarif) << "\n";
}

void WriteGithub(const std::vector<Located>& findings) {
  for (const Located& f : findings) {
    std::cout << "::" << f.check->severity << " file=" << WorkflowEscaped(f.file, true);
    if (f.line != 0) std::cout << ",line=" << f.line;
    if (f.column != 0) std::cout << ",col=" << f.column;
    std::cout << ",title=" << WorkflowEscaped(f.check->id, true) << "::" << WorkflowEscaped(f.message, false) << "\n";
  }
  for (const Placed& failure : PlacedFailures()) {
    std::cout << "::error ";
    if (!failure.file.empty()) std::cout << "file=" << WorkflowEscaped(failure.file, true) << ",";
    if (failure.line != 0) std::cout << "line=" << failure.line << ",";
    std::cout << "title=" << WorkflowEscaped(kInputUnusable, true) << "::" << WorkflowEscaped(failure.message, false)
              << "\n";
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
  std::map<std::string, size_t> seen;
  for (const Placed& failure : PlacedFailures()) {
    std::string key = std::string(kInputUnusable) + '\n' + failure.message + '\n' + std::to_string(seen[failure.message]++);
    issues.push_back({{"description", failure.message},
                      {"check_name", kInputUnusable},
                      {"fingerprint", Fnv(key)},
                      {"severity", "blocker"},
                      {"location", {{"path", failure.file}, {"lines", {{"begin", failure.line != 0 ? failure.line : 1}}}}}});
  }
  std::cout << Dumped(issues) << "\n";
}

void WriteLocated(Format format, const std::vector<Located>& findings) {
  if (format == Format::kSarif) WriteSarif(findings);
  if (format == Format::kGithub) WriteGithub(findings);
  if (format == Format::kGitlab) WriteGitlab(findings);
}
