// The alerts as one self-contained page, for run and diff --format html: per
// situation a chart of alerts per day (before and after, for diff), a
// timeline of the series the report names (those whose alerts change most,
// or that flap most: each side's first alerts, as many as the tally keeps,
// and a line naming the series that have more), before and after side by
// side, and every figure as text too, in tables whose rows carry them as
// data attributes. Inline SVG and CSS only: no script, nothing fetched, no
// font from elsewhere. Every text from an input is escaped as XML
// (XmlEscaped).
#ifndef VEMCTH_TOOL_HTML_H_
#define VEMCTH_TOOL_HTML_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

struct PageSeries {
  std::string name;  // shown safely: "HOST=web1 MOUNT=/tmp"
  size_t old = 0, now = 0;  // alerts before and after (run: after only)
  size_t row = 0;           // the first row whose firing differs (diff), or 0
  std::vector<std::pair<int64_t, int64_t>> oldIntervals, newIntervals;  // microseconds
};

struct PageSituation {
  std::string name, condition;  // shown safely
  size_t oldAlerts = 0, newAlerts = 0;
  double oldPerDay = 0, newPerDay = 0;
  std::map<int64_t, std::pair<size_t, size_t>> days;  // day since the epoch: alerts opened before, after
  int64_t first = 0, last = 0;                        // the rows' span, microseconds
  std::vector<PageSeries> series;
  std::string seriesTitle;  // what the series are: "series whose alerts change most"
};

// Writes the page to standard output; `diff` shows before and after, else the
// alerts alone. `notes` (shown safely) are what the report warns of, a file
// that stopped early or a key on a column the rows lack, above everything
// else: a page of a run that went wrong never looks like one that did not.
void WritePage(const std::string& title, bool diff, const std::vector<std::string>& notes,
               const std::vector<PageSituation>& situations);

#endif  // VEMCTH_TOOL_HTML_H_
