/*
 * Sorts rows in runs of bounded size and merges them on reading. Add fills a run in memory; once
 * full, Spill sorts it and writes it to the file, and Finish sorts what is left. Next then takes
 * the earliest head among that remainder and the runs, which Refill reads back in pieces. Finish
 * must come before the first Next.
 */
#include "input/time_order.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "base/fail.h"
#include "base/files.h"

namespace {

// Row numbers break ties, so the merge gives one order whichever run a row is in.
bool Earlier(const TimedRow& a, const TimedRow& b) { return a.time != b.time ? a.time < b.time : a.row < b.row; }

}  // namespace

TimeOrder::TimeOrder(size_t runRows) : runRows_(runRows > 0 ? runRows : 1) {}

TimeOrder::~TimeOrder() {
  if (file_ >= 0) close(file_);
}

bool TimeOrder::Add(const TimedRow& row, std::string* error) {
  memory_.push_back(row);
  return memory_.size() < runRows_ || Spill(error);
}

void TimeOrder::Finish() { std::stable_sort(memory_.begin(), memory_.end(), Earlier); }

void TimeOrder::Rewind() {
  for (Run& run : runs_) {
    // With these at zero and the buffer empty, Next refills the run from its start.
    run.read = 0;
    run.buffer.clear();
    run.at = 0;
  }
  memoryAt_ = 0;
}

bool TimeOrder::Next(TimedRow* next, std::string* error) {
  const TimedRow* best = memoryAt_ < memory_.size() ? &memory_[memoryAt_] : nullptr;
  Run* from = nullptr;
  for (Run& run : runs_) {
    // A used-up buffer is refilled before heads are compared, or the run's later rows would be
    // missed.
    if (run.at == run.buffer.size() && run.read < run.count && !Refill(&run, error)) return false;
    if (run.at < run.buffer.size() && (best == nullptr || Earlier(run.buffer[run.at], *best))) {
      best = &run.buffer[run.at];
      from = &run;
    }
  }
  // The end leaves *error as it was, so pass it empty to tell the end from a failed read.
  if (best == nullptr) return false;
  *next = *best;
  if (from != nullptr) {
    ++from->at;
  } else {
    ++memoryAt_;
  }
  return true;
}

bool TimeOrder::Spill(std::string* error) {
  std::stable_sort(memory_.begin(), memory_.end(), Earlier);
  if (file_ < 0 && (file_ = NamelessTemporaryFile()) < 0) {
    *error = std::string("--time: cannot keep the rows' time order: ") + strerror(errno);
    return false;
  }
  std::string failed = WriteAll(file_, reinterpret_cast<const char*>(memory_.data()), memory_.size() * sizeof(TimedRow));
  if (!failed.empty()) {
    *error = "--time: cannot keep the rows' time order: " + failed;
    return false;
  }
  Run run;
  run.start = end_;
  run.count = memory_.size();
  runs_.push_back(std::move(run));
  end_ += static_cast<off_t>(memory_.size() * sizeof(TimedRow));
  memory_.clear();
  return true;
}

bool TimeOrder::Refill(Run* run, std::string* error) {
  // A run of 5000 rows comes back as 4096, then 904.
  size_t count = std::min(kBuffer, run->count - run->read);
  run->buffer.resize(count);
  run->at = 0;
  size_t bytes = count * sizeof(TimedRow), done = 0;
  off_t at = run->start + static_cast<off_t>(run->read * sizeof(TimedRow));
  while (done < bytes) {
    ssize_t n = pread(file_, reinterpret_cast<char*>(run->buffer.data()) + done, bytes - done,
                      at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("--time: cannot read back the rows' time order: ") +
               (n < 0 ? strerror(errno) : "it is shorter than written");
      return false;
    }
    done += static_cast<size_t>(n);
  }
  run->read += count;
  return true;
}
