#include "sinks/located.h"

#include <ctype.h>
#include <stdio.h>
#include <unistd.h>

#include <iostream>
#include <map>

#include "base/colour.h"
#include "base/fail.h"
#include "base/files.h"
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

RunContext* context = nullptr;  // made by SetRunContext: no static constructor runs for it

const RunContext& Context() {
  static const RunContext none;
  return context != nullptr ? *context : none;
}

// A finding's fingerprint: its check, its file from the repository's root
// and its source line's text, with the count of the same before it, so that
// it stays when lines above it move or the tool runs from another folder
// (messages name lines, so they are left out), and findings alike stay
// apart. Also as code scanning's primaryLocationLineHash: "HASH:N", N
// counting the same from 1.
struct Fingerprint {
  std::string hash;
  size_t count;
};
std::vector<Fingerprint> Fingerprints(const std::vector<Located>& findings) {
  std::vector<Fingerprint> prints;
  std::map<std::string, size_t> seen;
  for (const Located& f : findings) {
    std::string key = std::string(f.check->id) + '\n' + InRepository(f.file).relative + '\n' + f.source;
    size_t count = seen[key]++;
    prints.push_back({Fnv(key + '\n' + std::to_string(count)), count + 1});
  }
  return prints;
}

// `path` as a URI reference: each byte but the unreserved ones and / as %XX.
std::string UriEncoded(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    unsigned char b = static_cast<unsigned char>(c);
    if (isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// SARIF's artifact locations, each repository root a base of its own.
class Artifacts {
 public:
  nlohmann::ordered_json Location(const std::string& file) {
    RepositoryPath path = InRepository(file);
    if (path.root.empty()) {
      if (path.relative.empty() || path.relative[0] != '/') return {{"uri", UriEncoded(path.relative)}};
      return {{"uri", "file://" + UriEncoded(path.relative)}};
    }
    auto found = bases_.find(path.root);
    if (found == bases_.end()) {
      std::string id = bases_.empty() ? "SRCROOT" : "SRCROOT" + std::to_string(bases_.size() + 1);
      found = bases_.emplace(path.root, id).first;
    }
    return {{"uri", UriEncoded(path.relative)}, {"uriBaseId", found->second}};
  }
  // SARIF's originalUriBaseIds: each base's root as a file URI, ending in /.
  nlohmann::ordered_json Bases() const {
    nlohmann::ordered_json bases = nlohmann::ordered_json::object();
    for (const auto& b : bases_) bases[b.second] = {{"uri", "file://" + UriEncoded(b.first) + "/"}};
    return bases;
  }

 private:
  std::map<std::string, std::string> bases_;  // root: its id
};

// "KeyTwin" for "key/twin": a rule's name.
std::string RuleName(const std::string& id) {
  std::string name;
  bool upper = true;
  for (char c : id) {
    if (c == '/' || c == '-') {
      upper = true;
    } else {
      name += upper ? static_cast<char>(toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return name;
}

// The check's entry in the checks' page of the documentation (docs/checks.md,
// installed beside README.md), as a file URI; empty where it is not installed.
std::string HelpUri(const std::string& id) {
  static const std::string* page = nullptr;
  if (page == nullptr) {
    std::string folder = BesideProgram({VEMCTH_INSTALLED_DOCS, "../../docs"}, "checks.md");
    page = new std::string(folder.empty() ? "" : "file://" + UriEncoded(folder + "/checks.md"));
  }
  if (page->empty()) return "";
  std::string anchor;
  for (char c : id) anchor += c == '/' ? '-' : c;
  return *page + "#" + anchor;
}

// A failure as the sinks place it: at the input its message starts with, and
// the line after it; else at the first input given, as a whole.
struct Placed {
  std::string file;
  uint64_t line = 0;
  std::string message;
};

Placed PlaceOf(const std::string& message) {
  Placed placed{std::string(), 0, message};
  const std::vector<std::string>& inputs = Context().inputs;
  for (const std::string& input : inputs) {
    if (input.empty() || message.compare(0, input.size(), input) != 0 || message.size() <= input.size() ||
        message[input.size()] != ':' || input.size() <= placed.file.size()) {
      continue;
    }
    placed.file = input;
  }
  if (placed.file.empty()) {
    if (!inputs.empty()) placed.file = inputs.front();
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

namespace {

// Each file's place, found once: every sink asks it of every finding.
std::map<std::string, RepositoryPath>* placesFound = nullptr;

}  // namespace

void SetRunContext(const RunContext& given) {
  if (context == nullptr) context = new RunContext;
  *context = given;
  if (placesFound != nullptr) placesFound->clear();
}

namespace {

RepositoryPath FindInRepository(const std::string& file) {
  std::string real = file.empty() || file == "-" ? "" : RealPath(file);
  if (real.empty()) return {"", file};
  std::string root = Context().base.empty() ? "" : RealPath(Context().base);
  if (Context().base.empty()) {  // the nearest folder above the file that holds .git
    for (std::string dir = real.substr(0, real.rfind('/')); !dir.empty(); dir = dir.substr(0, dir.rfind('/'))) {
      if (access((dir + "/.git").c_str(), F_OK) == 0) {
        root = dir;
        break;
      }
    }
  }
  if (root.empty() || real.compare(0, root.size() + 1, root + "/") != 0) return {"", real};
  return {root, real.substr(root.size() + 1)};
}

}  // namespace

RepositoryPath InRepository(const std::string& file) {
  if (placesFound == nullptr) placesFound = new std::map<std::string, RepositoryPath>;
  auto found = placesFound->find(file);
  if (found == placesFound->end()) found = placesFound->emplace(file, FindInRepository(file)).first;
  return found->second;
}

std::string LocatedLine(const Located& f, bool painted) {
  std::string severity = f.check->severity;
  if (painted) severity = Painted(severity, severity == "error" ? Hue::kError : Hue::kWarning);
  return Shown(f.line != 0 ? At(f.file, f.line, f.column) : f.file) + ": " + severity + ": " + f.message + " [" +
         f.check->id + "]";
}

std::vector<std::string> FingerprintsOf(const std::vector<Located>& findings) {
  std::vector<std::string> hashes;
  for (const Fingerprint& print : Fingerprints(findings)) hashes.push_back(print.hash);
  return hashes;
}

void WriteSarif(const std::vector<Located>& findings) {
  nlohmann::ordered_json rules = nlohmann::json::array();
  for (const Check& check : Checks()) {
    std::string id = check.id;
    nlohmann::ordered_json rule = {{"id", id},
                                   {"name", RuleName(id)},
                                   {"shortDescription", {{"text", check.finds}}},
                                   {"fullDescription", {{"text", std::string(check.finds) + ": " + check.matters}}},
                                   {"help", {{"text", check.mend}}}};
    if (!HelpUri(id).empty()) rule["helpUri"] = HelpUri(id);
    rule["defaultConfiguration"] = {{"level", check.severity}};
    rule["properties"] = {{"tags", {"vemcth", id.substr(0, id.find('/'))}},
                          {"precision", "very-high"},
                          {"problem.severity", check.severity}};
    rules.push_back(rule);
  }
  Artifacts artifacts;
  std::vector<Fingerprint> prints = Fingerprints(findings);
  nlohmann::ordered_json results = nlohmann::json::array();
  for (size_t i = 0; i < findings.size(); ++i) {
    const Located& f = findings[i];
    // A finding of the file as a whole is placed at its first line: every result has a region.
    nlohmann::ordered_json location = {{"artifactLocation", artifacts.Location(f.file)},
                                       {"region", {{"startLine", f.line != 0 ? f.line : 1}}}};
    if (f.line != 0 && f.column != 0) location["region"]["startColumn"] = f.column;
    results.push_back({{"ruleId", f.check->id},
                       {"level", f.check->severity},
                       {"message", {{"text", f.message}}},
                       {"locations", nlohmann::json::array({{{"physicalLocation", location}}})},
                       {"partialFingerprints",
                        {{"vemcthFinding/v1", prints[i].hash},
                         {"primaryLocationLineHash", prints[i].hash + ":" + std::to_string(prints[i].count)}}}});
  }
  nlohmann::ordered_json notifications = nlohmann::json::array();
  for (const Placed& failure : PlacedFailures()) {
    nlohmann::ordered_json notification = {{"descriptor", {{"id", kInputUnusable}}},
                                           {"level", "error"},
                                           {"message", {{"text", failure.message}}}};
    if (!failure.file.empty()) {
      nlohmann::ordered_json location = {{"artifactLocation", artifacts.Location(failure.file)}};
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
  // A check upload and a diff upload of one commit are apart: each its own category.
  const RunContext& run = Context();
  std::string category = !run.category.empty() ? run.category : "vemcth/" + run.command + "/";
  nlohmann::ordered_json sarifRun = {{"tool", {{"driver", driver}}},
                                     {"automationDetails", {{"id", category}}},
                                     {"invocations", nlohmann::json::array({invocation})}};
  nlohmann::ordered_json bases = artifacts.Bases();
  if (!bases.empty()) sarifRun["originalUriBaseIds"] = bases;
  sarifRun["results"] = results;
  nlohmann::ordered_json sarif;
  sarif["$schema"] = "https://json.schemastore.org/sarif-2.1.0.json";
  sarif["version"] = "2.1.0";
  sarif["runs"] = nlohmann::ordered_json::array({sarifRun});
  std::cout << Dumped(sarif) << "\n";
}

void WriteGithub(const std::vector<Located>& findings) {
  for (const Located& f : findings) {
    std::cout << "::" << f.check->severity << " file=" << WorkflowEscaped(InRepository(f.file).relative, true);
    if (f.line != 0) std::cout << ",line=" << f.line;
    if (f.column != 0) std::cout << ",col=" << f.column;
    std::cout << ",title=" << WorkflowEscaped(f.check->id, true) << "::" << WorkflowEscaped(f.message, false) << "\n";
  }
  for (const Placed& failure : PlacedFailures()) {
    std::cout << "::error ";
    if (!failure.file.empty()) std::cout << "file=" << WorkflowEscaped(InRepository(failure.file).relative, true) << ",";
    if (failure.line != 0) std::cout << "line=" << failure.line << ",";
    std::cout << "title=" << WorkflowEscaped(kInputUnusable, true) << "::" << WorkflowEscaped(failure.message, false)
              << "\n";
  }
}

void WriteGitlab(const std::vector<Located>& findings) {
  std::vector<Fingerprint> prints = Fingerprints(findings);
  nlohmann::ordered_json issues = nlohmann::json::array();
  for (size_t i = 0; i < findings.size(); ++i) {
    const Located& f = findings[i];
    issues.push_back({{"description", f.message},
                      {"check_name", f.check->id},
                      {"fingerprint", prints[i].hash},
                      {"severity", std::string(f.check->severity) == "error" ? "major" : "minor"},
                      {"location",
                       {{"path", InRepository(f.file).relative}, {"lines", {{"begin", f.line != 0 ? f.line : 1}}}}}});
  }
  std::map<std::string, size_t> seen;
  for (const Placed& failure : PlacedFailures()) {
    std::string key = std::string(kInputUnusable) + '\n' + failure.message + '\n' + std::to_string(seen[failure.message]++);
    issues.push_back({{"description", failure.message},
                      {"check_name", kInputUnusable},
                      {"fingerprint", Fnv(key)},
                      {"severity", "blocker"},
                      {"location",
                       {{"path", InRepository(failure.file).relative},
                        {"lines", {{"begin", failure.line != 0 ? failure.line : 1}}}}}});
  }
  std::cout << Dumped(issues) << "\n";
}

void WriteLocated(Format format, const std::vector<Located>& findings) {
  if (format == Format::kSarif) WriteSarif(findings);
  if (format == Format::kGithub) WriteGithub(findings);
  if (format == Format::kGitlab) WriteGitlab(findings);
}
