// The rows read once, for a report that shows nothing until they end
// (Rows::WantOneReading): the first rows type the columns, the rest are
// handed out as they are read, on one thread or in ranges the pool's threads
// read apart, and their tallies confirm the typing at the end. Where they
// do not, the command reads the rows twice instead.
#include "input/one_reading.h"

#include <errno.h>
#include <string.h>

#include "base/shown.h"
#include "input/typing.h"

bool Rows::StartOneReading(std::unique_ptr<CsvStream>* stream, Typer* typer, const std::set<std::string>& decimals,
                           const std::string& headerWhere, TimesSeen* times, bool* started, std::string* error) {
  auto once = std::make_unique<Once>();
  *started = false;
  // A time column the header lacks is the typing reading's to refuse.
  std::string missing;
  if (!time_name_.empty() &&
      (once->timeColumn = TimeColumn(typer->tallies().columns, time_name_, Shown(name_), &missing)) < 0) {
    return true;
  }
  std::vector<std::string> row;
  size_t line = 0;
  auto where = [&] { return Shown(name_) + ":" + std::to_string(line); };
  size_t bytes = 0;  // of the first rows' cells: memory holds at most kFirstBytes of them
  bool held = true;
  while (held && once->first.size() < kFirstRows && (*stream)->Next(&row, &line, error)) {
    if (!typer->Add(row, where, error)) return false;
    if (once->timeColumn >= 0) {
      const size_t column = static_cast<size_t>(once->timeColumn);
      if (!ReadTime(row, column, typer->tallies().columns[column].name, where, times, error)) return false;
      once->firstTimes.push_back(times->last);
    }
    for (const std::string& cell : row) bytes += cell.size();
    held = bytes <= kFirstBytes;
    if (held) once->first.push_back(row);
  }
  if (!error->empty()) return false;
  if (!held || once->first.size() < kFirstRows) return true;  // wide rows, or the whole file: read twice
  if (!times->ordered) return true;  // rows out of time order come through an index: read twice
  standin::TableAgent trial;  // the first rows' typing, when it stands on its own
  std::string refused;
  if (!typer->Finish(decimals, &trial, headerWhere, &refused)) return true;
  if (!typer->Finish(decimals, agent_, headerWhere, error)) return false;
  once->stream = std::move(*stream);
  once->typer.reset(new Typer(*typer));
  once->decimals = decimals;
  once->headerWhere = headerWhere;
  once->times = *times;
  latestTime_ = times->latest;  // so far
  once_ = std::move(once);
  count_ = static_cast<size_t>(-1);  // known once the rows end
  number_ = handed_ = 0;
  agent_->ClearRows();
  *started = true;
  return true;
}

void Rows::OneReadingInRanges(const std::vector<std::string>& header) {
  once_->header = header;
  if (!once_->stream->offsetsExact()) return;  // line ends that do not tell where records end: one stream
  // The first rows are the first chunk (held: no start); the rest of the
  // file is cut in ranges of about kRangeBytes, each starting after a line
  // end, whose lines and first rows are not known before they are read.
  chunks_.assign(1, RowsChunk{-1, 0, 1});
  for (off_t at = once_->stream->lastEnd(); at >= 0 && at < opened_.st_size;) {  // the file as it was opened
    if (at > chunks_.back().start) chunks_.push_back(RowsChunk{at, 0, 0});
    at = RangeStart(file_, at + kRangeBytes);
  }
  once_->chunkTypers.resize(chunks_.size());
}

bool Rows::ReadOnce(bool toAgent, std::string* error) {
  Once& once = *once_;
  if (handed_ == 0) Checking();
  const std::vector<std::string>* row = nullptr;
  size_t line = 0;
  auto where = [&] { return Shown(name_) + ":" + std::to_string(line); };
  for (;;) {
    if (handed_ < once.first.size()) {
      row = &once.first[handed_];
      if (once.timeColumn >= 0) time_ = once.firstTimes[handed_];
    } else {
      if (!once.stream->Next(&read_, &line, error)) return false;  // the end, or a refusal
      if (!once.typer->Add(read_, where, error)) return false;
      row = &read_;
      if (once.timeColumn >= 0 && !once.voided) {
        // A time that is none, or out of order, is the two readings' to say or to order.
        const size_t column = static_cast<size_t>(once.timeColumn);
        std::string notATime;
        once.timesVoided =
            !ReadTime(read_, column, once.typer->tallies().columns[column].name, where, &once.times, &notATime) ||
            !once.times.ordered;
        once.voided = once.timesVoided;
        time_ = once.times.last;
        latestTime_ = once.times.latest;
      }
    }
    if (!once.voided && toAgent) {
      size_t bad = 0;
      once.voided = agent_->SetOnlyRow(*row, &bad) != 0;
    }
    if (!once.voided) break;
    ++handed_;  // void from here on: the rest are tallied only, for the confirmation to judge
  }
  if (row == &read_) {
    texts_.swap(read_);
  } else {
    texts_ = *row;
  }
  number_ = ++handed_;
  return true;
}

bool Rows::ConfirmOneReading(std::string* error) {
  if (once_ == nullptr) return true;
  std::unique_ptr<Once> once = std::move(once_);
  if (once->timesVoided) return false;  // the two readings refuse the time, or order the rows by it
  const bool inRanges = !once->chunkTypers.empty();
  for (const std::unique_ptr<Typer>& chunk : once->chunkTypers) {
    if (chunk != nullptr) once->typer->Merge(*chunk);  // in file order
  }
  standin::TableAgent typed;
  if (!once->typer->Finish(once->decimals, &typed, once->headerWhere, error) || !Unchanged(error, false)) {
    if (inRanges) error->clear();  // its places are the ranges': the two readings say it
    return false;
  }
  bool alike = !once->voided && typed.columns().size() == agent_->columns().size();
  for (size_t c = 0; alike && c < typed.columns().size(); ++c) alike = typed.columns()[c].type == agent_->columns()[c].type;
  if (!alike) return false;
  count_ = inRanges ? once->typer->tallies().rows : handed_;
  varying_ = once->typer->Varying();
  empties_ = once->typer->Empties();
  // A range's places count its own lines: there, the file alone is said.
  for (std::string& place : empties_) {
    if (!place.empty() && place.compare(0, Shown(name_).size() + 1, Shown(name_) + ":") != 0) place = Shown(name_);
  }
  if (!inRanges) {
    endLine_ = once->stream->line();
    return true;
  }
  // No stream read to the end: the line after the file's last line end.
  size_t lines = 0;
  if (!CountLines(file_, opened_.st_size, &lines)) {
    *error = Shown(name_) + ": cannot read: " + strerror(errno);
    return false;
  }
  endLine_ = lines + 1;
  chunks_.clear();  // the ranges were the one reading's: a later pass reads the rows on one thread
  return true;
}

bool Rows::ReadRangeOnce(size_t k, ChunkReader* reader, std::vector<std::vector<std::string>>* texts, size_t* count,
                         std::string* error) {
  const std::vector<std::vector<std::string>>& first = once_->first;
  if (k == 0) {  // the first rows, from memory
    if (texts->size() < first.size()) texts->resize(first.size());
    std::copy(first.begin(), first.end(), texts->begin());
    *count = first.size();
    return true;
  }
  // Its bytes up to where the next range starts, where its last record must
  // end: else the ranges do not cut the file between records (a cut inside
  // quotes leaves one open, which the parser refuses at the range's end).
  CsvStream& stream = *reader->stream_;
  const off_t next = k + 1 < chunks_.size() ? chunks_[k + 1].start : -1;
  if (!stream.ReadRange(file_, name_, chunks_[k].start, next, 1, error)) return false;
  once_->chunkTypers[k].reset(new Typer(once_->header));
  Typer& typer = *once_->chunkTypers[k];
  size_t line = 0;
  auto where = [&line] { return std::to_string(line); };
  *count = 0;
  std::vector<std::string> row;
  while (stream.Next(&row, &line, error)) {
    if (!typer.Add(row, where, error)) return false;
    if (*count == texts->size()) texts->emplace_back();
    (*texts)[(*count)++].swap(row);
  }
  if (error->empty() && stream.offsetsExact() && (next < 0 || (*count > 0 && stream.lastEnd() == next))) return true;
  if (error->empty()) *error = Shown(name_) + ": its ranges do not begin where its records do";
  return false;
}

int ReadOnceOrTwice(const std::function<int(bool mayReadOnce)>& pass) {
  int status = pass(true);
  return status == kReadTwice ? pass(false) : status;
}
