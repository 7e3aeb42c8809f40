// The typing reading of a file's rows, which the rows' other readings
// share: the walk that tallies every row by the typing rule and reads every
// time, on one thread or in ranges (Rows::ParallelTyping, in typing.cpp,
// with the tallies of vemcth columns), and what they need of the file.
// Only the rows' reading includes it.
#ifndef VEMCTH_TOOL_TYPING_H_
#define VEMCTH_TOOL_TYPING_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/csv_stream.h"
#include "input/rows.h"
#include "input/typer.h"
#include "time/times.h"

// The size of the open file `file`, for the progress of its readings; 0 when not known.
inline uint64_t FileSize(int file) {
  struct stat info;
  return fstat(file, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

// What tells a file's contents apart without reading them again.
inline bool Stamp(int file, struct stat* info) { return fstat(file, info) == 0; }

// The times the typing reading read: whether they come in order, the first and the last.
struct TimesSeen {
  bool ordered = true;
  int64_t first = INT64_MIN, last = INT64_MIN;
  int64_t latest = INT64_MIN;  // the greatest
  std::string lastText;        // `last` as written: the rows of one sample time repeat it
};

// "WHERE: value 'V' in column C is not a time (...)".
std::string NotATime(const std::string& where, const std::string& value, const std::string& column);

// The column `name` names among the tallied `columns`, found as a command
// finds its columns (ignoring case, whole); -1 with `option`'s did you mean
// (NoSuchColumn) in *error when it is none.
int TalliedColumn(const std::vector<ColumnTally>& columns, const std::string& option, const std::string& name,
                  const std::string& source, std::string* error);
// The column of --time `time`.
inline int TimeColumn(const std::vector<ColumnTally>& columns, const std::string& time, const std::string& source,
                      std::string* error) {
  return TalliedColumn(columns, "--time", time, source, error);
}

// Reads the time in column `column`, named `name`, of a row into *times;
// false with NotATime's refusal, `where()` naming the row, when it is not
// one. The typing reading and the one reading read the times so.
template <typename Where>
bool ReadTime(const std::vector<std::string>& row, size_t column, const std::string& name, const Where& where,
              TimesSeen* times, std::string* error) {
  int64_t at = times->last;
  if (row[column] != times->lastText || times->first == INT64_MIN) {
    if (!ParseTime(row[column], &at)) {
      *error = NotATime(where(), row[column], name);
      return false;
    }
    times->lastText = row[column];
  }
  if (times->first == INT64_MIN) times->first = at;
  times->ordered = times->ordered && at >= times->last;
  times->last = at;
  times->latest = std::max(times->latest, at);
  return true;
}

// The typing reading: every row of `stream` after its header tallied by
// `typer`; with `time`, the column it names found and every cell of it read
// as a time into *times (whether they come in order, the greatest). `shown`
// names the file in messages; false with one line in *error.
// With `chunks`, the start of every Rows::kChunkRows-th row is noted in it,
// or none when the line ends do not tell where records end. With `sink`,
// every row tallied is handed to it too. Stops before a record that starts
// at or past `stop` (-1: at the end), where *stopped then says it is.
struct StoppedAt {
  off_t start = -1;  // of the record it stopped before; -1: it read to the end
  size_t line = 0;   // that record's
  off_t end = -1;    // where the last record it read ends; -1: it read none
};
bool TypingReading(CsvStream* stream, const std::string& shown, const std::string& time, Typer* typer, TimesSeen* times,
                   std::vector<RowsChunk>* chunks, std::string* error, RowSink* sink = nullptr, off_t stop = -1,
                   StoppedAt* stopped = nullptr);

// Where a range that would start at `at` starts: after the line end at or
// after it; -1 when the file has none there.
off_t RangeStart(int file, off_t at);

// The line ends in the file's first `size` bytes.
bool CountLines(int file, off_t size, size_t* lines);

#endif  // VEMCTH_TOOL_TYPING_H_
