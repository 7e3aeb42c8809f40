// diff's report and its sinks, one per format. diff's pass
// (commands/diff.cpp) checks every row through both files and tells the
// sink each changed row, which the sink makes into the record it holds
// (held.h) until the rows end; then the sink writes the report. The pass
// never formats.
#ifndef VEMCTH_TOOL_SINKS_DIFF_SINKS_H_
#define VEMCTH_TOOL_SINKS_DIFF_SINKS_H_

#include <stddef.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check/session.h"
#include "sinks/formats.h"
#include "sinks/held.h"
#include "sinks/located.h"
#include "time/alerts.h"

// An agent as a changed row shows it: its agent columns' names and cells, and their JSON.
struct AgentShown {
  std::vector<std::pair<std::string, std::string>> cells;
  std::string json;
};

struct Changed {
  size_t row;
  const AgentShown* agent;  // with --by
  bool oldFires, newFires;
  std::string oldThresholds, newThresholds;  // "FREE_PCT < 20 (set at line 8)" ...
  std::vector<std::pair<std::string, std::string>> key;  // the key columns' cells, as shown (not for JSON)
};

struct Summary {
  size_t newlyFiring = 0, noLongerFiring = 0, thresholdsOnly = 0, unchanged = 0;
};

// What a diff found: the report its table, JSON and markdown sinks format.
// Each changed row is formatted by the sink as it is found and held (held.h)
// until the report is written: the diff's memory does not grow with the rows.
struct SituationDiff {
  std::string name, condition;  // shown safely
  std::string given;            // the name as given, for JSON
  size_t changed = 0;           // its changed rows (held, for the formats that show them)
  Summary summary;
  std::unique_ptr<AlertsDiff> alerts;  // with --time
};

struct DiffReport {
  std::vector<std::string> alerts;  // loud first: a file that stopped early, what one file lacks
  bool byAgent = false;
  bool rows = true;  // the changed rows are shown (not with --summary)
  std::vector<SituationDiff> situations;
  std::unique_ptr<HeldRecords> held;  // per situation, its changed rows as the sink made them
  std::string oldFile, newFile;       // as given
  std::vector<Located> placed;        // the alerts that name a place in a file, for CI's formats
};

class DiffSink {
 public:
  virtual ~DiffSink() = default;
  // Whether it shows the changed rows (not the CI formats, the page or --summary).
  virtual bool ShowsRows() const { return false; }
  // Whether the alerts keep their intervals, which a page draws.
  virtual bool Intervals() const { return false; }
  // Before the rows: `rows` holds the rows' columns; `shown` are those a changed row's key shows.
  virtual void Begin(const DiffReport& report, const Session& rows, const std::vector<size_t>& shown) {
    (void)report;
    (void)rows;
    (void)shown;
  }
  // Situation `si`'s changed row, the one `rows` holds, as this sink holds it, in *record.
  virtual void Record(size_t si, Changed* change, const Session& rows, std::array<const Situation*, 2> sides,
                      std::string* record) {
    (void)si;
    (void)change;
    (void)rows;
    (void)sides;
    (void)record;
  }
  // After the rows, the alerts finished; false with *error when what was held cannot be read back.
  virtual bool End(DiffReport& report, std::string* error) = 0;
};

// The sink of `format`; `rows`: the changed rows are shown (not with --summary).
std::unique_ptr<DiffSink> MakeDiffSink(Format format, bool rows);

#endif  // VEMCTH_TOOL_SINKS_DIFF_SINKS_H_
