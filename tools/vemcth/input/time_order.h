// The rows of a file in time order, for --time over a file whose rows are
// not in it: an index of each row's time and place, sorted in runs that
// spill to a file without a name.
#ifndef VEMCTH_TOOL_TIME_ORDER_H_
#define VEMCTH_TOOL_TIME_ORDER_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// A row's place in time order: its sample time, then its number; and where
// its record is in the file.
struct TimedRow {
  int64_t time;
  uint64_t row;
  int64_t start, end;
};

// The rows in time order, rows of one time in file order. Rows are added in
// file order, in runs of `runRows`, each sorted and, but for the last,
// written to a file that has no name; reading merges the runs. Memory holds
// one run while the index is made, then a buffer per run.
class TimeOrder {
 public:
  static constexpr size_t kRun = size_t(1) << 20;  // 32 MB of index
  static constexpr size_t kBuffer = 4096;       // rows of a run read back at once

  explicit TimeOrder(size_t runRows = kRun);
  ~TimeOrder();
  TimeOrder(const TimeOrder&) = delete;
  TimeOrder& operator=(const TimeOrder&) = delete;

  // False with *error when the file cannot take a run.
  bool Add(const TimedRow& row, std::string* error);
  // After the last Add.
  void Finish();
  // From the first row in time order again.
  void Rewind();
  // The next row in time order; false at the end, or with *error set.
  bool Next(TimedRow* next, std::string* error);

 private:
  struct Run {
    off_t start = 0;
    size_t count = 0;
    size_t read = 0;  // rows read back into the buffer so far
    std::vector<TimedRow> buffer;
    size_t at = 0;
  };
  bool Spill(std::string* error);
  bool Refill(Run* run, std::string* error);

  size_t runRows_;
  std::vector<TimedRow> memory_;  // the last run
  size_t memoryAt_ = 0;
  std::vector<Run> runs_;  // the others, in the file
  int file_ = -1;
  off_t end_ = 0;
};

#endif  // VEMCTH_TOOL_TIME_ORDER_H_
