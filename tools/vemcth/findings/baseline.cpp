/*
 * Writes accepted findings to a JSON file and, in a later run, sets that run's findings against
 * it. Read fills the entries and indexes them by fingerprint, Accepts then uses up one entry for
 * each finding it matches, and Stale lists whatever is left. Read therefore comes first, and Stale
 * means something only once every finding of the run has been through Accepts.
 */
#include "findings/baseline.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/shown.h"
#include "nlohmann/json.hpp"

bool Baseline::Read(const std::string& path, std::string* error) {
  std::string text;
  struct stat info;
  if (!ReadWholeFile(path, &text, &info, error)) {
    *error = "--baseline: " + *error;
    return false;
  }
  // The last argument turns exceptions off: text that is no JSON gives a discarded value, which
  // fails the is_object test below.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  auto wrong = [&] {
    *error = "--baseline: " + Shown(path) + ": not a baseline vemcth check --write-baseline writes";
    return false;
  };
  if (!doc.is_object() || doc.value("vemcth_baseline", 0) != 1 || !doc.contains("findings") || !doc["findings"].is_array()) {
    return wrong();
  }
  for (const nlohmann::json& entry : doc["findings"]) {
    if (!entry.is_object() || !entry.contains("fingerprint") || !entry["fingerprint"].is_string()) return wrong();
    BaselineEntry e;
    e.fingerprint = entry["fingerprint"].get<std::string>();
    if (entry.contains("check") && entry["check"].is_string()) e.check = entry["check"].get<std::string>();
    if (entry.contains("file") && entry["file"].is_string()) e.file = entry["file"].get<std::string>();
    if (entry.contains("message") && entry["message"].is_string()) e.message = entry["message"].get<std::string>();
    entries_.push_back(std::move(e));
  }
  used_.assign(entries_.size(), false);
  // Filled from the last entry to the first, so that back() is the earliest entry: for entries 0
  // and 2 with one fingerprint the list is {2, 0}, and Accepts takes 0 first.
  for (size_t i = entries_.size(); i-- > 0;) unused_[entries_[i].fingerprint].push_back(i);
  return true;
}

bool Baseline::Accepts(const std::string& fingerprint) {
  auto found = unused_.find(fingerprint);
  if (found == unused_.end() || found->second.empty()) return false;
  used_[found->second.back()] = true;
  // An entry accepts one finding only: with two equal entries, a third finding of that fingerprint
  // is new.
  found->second.pop_back();
  ++accepted_;
  return true;
}

std::vector<BaselineEntry> Baseline::Stale() const {
  std::vector<BaselineEntry> stale;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!used_[i]) stale.push_back(entries_[i]);
  }
  return stale;
}

bool WriteBaseline(const std::string& path, const std::vector<Located>& findings, std::string* error) {
  std::vector<std::string> prints = FingerprintsOf(findings);
  nlohmann::ordered_json doc;
  doc["vemcth_baseline"] = 1;
  doc["findings"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < findings.size(); ++i) {
    // prints[i] belongs to findings[i], so both are walked by one index.
    doc["findings"].push_back({{"check", findings[i].check->id},
                               {"file", InRepository(findings[i].file).relative},
                               {"fingerprint", prints[i]},
                               {"message", findings[i].message}});
  }
  return WriteWhole(path, Dumped(doc, 1) + "\n", error);
}
