// A baseline: the findings a team accepted as they stand, kept by their
// fingerprints (sinks/located.h: they stay when lines above move), so that
// only new findings fail a check. A JSON file: {"vemcth_baseline": 1,
// "findings": [{"check", "file", "fingerprint", "message"}, ...]}; the file
// and message say what each entry was, the fingerprint alone matches.
#ifndef VEMCTH_TOOL_FINDINGS_BASELINE_H_
#define VEMCTH_TOOL_FINDINGS_BASELINE_H_

#include <stddef.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "sinks/located.h"

struct BaselineEntry {
  std::string check, file, fingerprint, message;
};

class Baseline {
 public:
  // False with one line in *error for a file that cannot be read or is no baseline.
  bool Read(const std::string& path, std::string* error);
  // Whether the baseline holds a finding of `fingerprint`; each entry holds one.
  bool Accepts(const std::string& fingerprint);
  size_t accepted() const { return accepted_; }
  // The entries that held no finding of this run.
  std::vector<BaselineEntry> Stale() const;

 private:
  std::vector<BaselineEntry> entries_;
  std::vector<bool> used_;
  std::unordered_map<std::string, std::vector<size_t>> unused_;  // by fingerprint: its entries not yet used, last first
  size_t accepted_ = 0;
};

// Writes `findings` as a baseline to `path`, whole (files.h). False with *error.
bool WriteBaseline(const std::string& path, const std::vector<Located>& findings, std::string* error);

#endif  // VEMCTH_TOOL_FINDINGS_BASELINE_H_
