// run's report and its sinks, one per format. run's pass (commands/run.cpp)
// checks the rows and tells the sink what each row gave, in row order, then
// hands it the report; the pass never formats. A sink says what it needs of
// each row, makes what it shows of a row on the thread that checked it (a
// table's cells, JSON lines) and writes it when the row's turn comes.
// Threads: Show runs on the checking threads at once, each for its own
// session; everything else on the main thread.
#ifndef VEMCTH_TOOL_SINKS_RUN_SINKS_H_
#define VEMCTH_TOOL_SINKS_RUN_SINKS_H_

#include <stddef.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/fail.h"
#include "check/session.h"
#include "sinks/formats.h"
#include "sinks/located.h"
#include "time/alerts.h"

// The rows a situation fires for: counted, the first few by number, in
// whatever order they were checked (with --time, time order).
struct Fired {
  static const size_t kListed = 20;
  size_t count = 0;
  std::vector<size_t> first;  // the kListed lowest numbers, in order
  void Add(size_t row, bool fires) {
    if (!fires) return;
    ++count;
    if (first.size() < kListed && (first.empty() || row > first.back())) {
      first.push_back(row);  // rows in file order: the common case
    } else if (first.empty() || row < first.back()) {
      first.insert(std::upper_bound(first.begin(), first.end(), row), row);
      if (first.size() > kListed) first.pop_back();
    }
  }
  // "5 of 12 rows (3, 4, 6, 10, 11)"
  std::string Text(size_t rows) const {
    std::string text = Grouped(count) + " of " + Grouped(rows) + " rows";
    if (count == 0) return text;
    std::string listed;
    for (size_t row : first) listed += (listed.empty() ? "" : ", ") + std::to_string(row);
    if (count > first.size()) listed += " and " + Grouped(count - first.size()) + " more";
    return text + " (" + listed + ")";
  }
};

// What run found, for the sinks to write once the rows end.
struct RunSituation {
  std::string name;  // as given
  Fired fired;
  AlertTally alerts;  // with --time
};

struct RunReport {
  std::string rows;  // the rows' file as given
  bool timed = false;
  size_t rowCount = 0;
  std::vector<Located> findings;  // what the rows show of the file, silences applied
  std::string agents;             // the warning of rows of many agents taken as one, or ""
  std::vector<RunSituation> situations;
};

// What a sink shows of one row, made on the thread that checked it.
struct RowShown {
  std::vector<std::string> cells;  // a table's row
  std::string lines;               // JSON lines
};

class RunSink {
 public:
  enum class Rows {
    kNone,    // the findings alone: no row is checked
    kTables,  // a table per situation: a pass each, its writes observed
    kLines,   // every situation at each row, its writes observed
    kFires,   // whether each situation fires, and no more
  };
  virtual ~RunSink() = default;
  virtual Rows rows() const = 0;
  // Whether it writes the findings itself; else the pass says them on standard error.
  virtual bool SaysFindings() const { return false; }
  // Whether the alerts keep their intervals, which a page draws.
  virtual bool Intervals() const { return false; }
  // Before the rows: `main` holds the situations and the rows' columns, `checking` the sessions Show is called for.
  virtual void Begin(const Session& main, const std::vector<const Session*>& checking) {
    (void)main;
    (void)checking;
  }
  // kTables: situation `si`'s table begins, and ends.
  virtual void BeginTable(const Session& main, size_t si) {
    (void)main;
    (void)si;
  }
  virtual void EndTable() {}
  // On the thread that checked it, the row `w` holds: with kTables,
  // situation `si` checked; with kLines, every situation.
  virtual void Show(Session& w, size_t si, RowShown* shown) {
    (void)w;
    (void)si;
    (void)shown;
  }
  // Here, in row order.
  virtual void Row(const RowShown& shown) { (void)shown; }
  // After the rows, the alerts finished.
  virtual void End(const RunReport& report) = 0;
};

// The sink of `format`: with `table`, the rows' table (of the table
// format); with `summary`, a line per situation on the rows it fires for.
std::unique_ptr<RunSink> MakeRunSink(Format format, bool table, bool summary);

#endif  // VEMCTH_TOOL_SINKS_RUN_SINKS_H_
