#include "input/typing.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/pool.h"
#include "base/suggest.h"
#include "time/times.h"

int TalliedColumn(const std::vector<ColumnTally>& columns, const std::string& option, const std::string& name,
                  const std::string& source, std::string* error) {
  standin::TableAgent agent;
  std::vector<std::string> names;
  for (const ColumnTally& c : columns) {
    agent.AddColumn(c.name, standin::ColumnType::kText);
    names.push_back(c.name);
  }
  int found = agent.FindColumn(name.c_str());
  if (found < 0) *error = NoSuchColumn(option, source, name, names);
  return found;
}

std::string NotATime(const std::string& where, const std::string& value, const std::string& column) {
  return where + ": value '" + Shown(value) + "' in column " + Shown(column) + " is not a time (--time takes ISO 8601 "
         "date-times, such as 2026-12-24T10:15:00Z, or seconds since the epoch)";
}

namespace {


// The typing reading's walk, written once for the one reading and for each
// range of a shared one: every row of `stream` tallied by `typer` (`where()`
// naming it in messages, the record's line in *line), the start of every
// Rows::kChunkRows-th row noted in `chunks` (when given), and with
// `timeColumn` every cell of it read as a time into *times, and each handed
// to `sink` when there is one. Stops before a record that starts at or past
// `stop` (-1: at the end); *stopped says where, and where the last record
// read ends. False with one line in *error.
template <typename Where>
bool TypeRows(CsvStream* stream, int timeColumn, const Where& where, off_t stop, Typer* typer,
              std::vector<RowsChunk>* chunks, TimesSeen* times, size_t* line, StoppedAt* stopped, std::string* error,
              RowSink* sink = nullptr) {
  std::vector<std::string> row;
  *stopped = StoppedAt();
  while (stream->Next(&row, line, error)) {
    if (stop >= 0 && stream->lastStart() >= stop) {
      stopped->start = stream->lastStart();
      stopped->line = *line;
      return true;
    }
    if (chunks != nullptr && typer->tallies().rows % Rows::kChunkRows == 0) {
      chunks->push_back({stream->lastStart(), *line, typer->tallies().rows + 1});
    }
    stopped->end = stream->lastEnd();
    if (!typer->Add(row, where, error)) return false;
    if (sink != nullptr && !sink->Row(row, error)) return false;
    if (timeColumn < 0) continue;
    const size_t column = static_cast<size_t>(timeColumn);
    if (!ReadTime(row, column, typer->tallies().columns[column].name, where, times, error)) return false;
  }
  return error->empty();
}

}  // namespace

bool TypingReading(CsvStream* stream, const std::string& shown, const std::string& time, Typer* typer, TimesSeen* seen,
                   std::vector<RowsChunk>* chunks, std::string* error, RowSink* sink, off_t stop, StoppedAt* stopped) {
  int timeColumn = -1;
  if (!time.empty() && (timeColumn = TimeColumn(typer->tallies().columns, time, shown, error)) < 0) return false;
  size_t line = 0;
  StoppedAt stoppedAt;
  auto where = [&] { return shown + ":" + std::to_string(line); };
  if (!TypeRows(stream, timeColumn, where, stop, typer, chunks, seen, &line, &stoppedAt, error, sink)) return false;
  if (stopped != nullptr) *stopped = stoppedAt;
  if (chunks != nullptr && !stream->offsetsExact()) chunks->clear();
  return true;
}

namespace {

// One range of a file's rows, read by one thread of the typing reading.
struct TypingRange {
  off_t start = 0;
  off_t next = -1;  // where the next range starts; -1 for the last
  std::unique_ptr<Typer> typer;
  std::vector<RowsChunk> chunks;  // lines and row numbers counted from its start
  size_t lines = 0;               // line ends from its start to the next range's
  bool ok = false;                // it read as part of one reading
  TimesSeen times;
};

// Reads `range` from its start to where the next begins, tallying its rows
// (their places as lines counted from the range's start); ok when the next
// range begins exactly where a record of this one ends, and nothing the
// one reading refuses was met.
void ReadTypingRange(int file, const std::string& name, int timeColumn, TypingRange* range) {
  CsvStream stream;
  std::string error;
  if (!stream.ReadRange(file, name, range->start, -1, 1, &error)) return;
  size_t line = 0;
  StoppedAt stopped;
  auto where = [&line] { return std::to_string(line); };
  if (!TypeRows(&stream, timeColumn, where, range->next, range->typer.get(), &range->chunks, &range->times, &line,
                &stopped, &error)) {
    return;
  }
  range->ok = stopped.start == range->next && stream.offsetsExact();
  range->lines = range->next >= 0 ? line - 1 : stream.line() - 1;  // before the next range's first record, or all
}

}  // namespace

off_t RangeStart(int file, off_t at) {
  char buffer[1 << 12];
  for (;;) {
    ssize_t n = pread(file, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    const void* end = memchr(buffer, '\n', static_cast<size_t>(n));
    if (end != nullptr) return at + (static_cast<const char*>(end) - buffer) + 1;
    at += n;
  }
}

bool CountLines(int file, off_t size, size_t* lines) {
  char buffer[1 << 16];
  *lines = 0;
  for (off_t at = 0; at < size;) {
    ssize_t n = pread(file, buffer, static_cast<size_t>(std::min<off_t>(size - at, sizeof buffer)), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
    at += n;
  }
  return true;
}

bool Rows::ParallelTyping(off_t start, const std::vector<std::string>& header, Typer* typer) {
  struct stat info;
  if (fstat(file_, &info) != 0 || info.st_size - start < kParallelBytes) return false;
  int timeColumn = -1;
  std::string noColumn;
  if (!time_name_.empty() && (timeColumn = TimeColumn(typer->tallies().columns, time_name_, "", &noColumn)) < 0) {
    return false;  // the one reading says so
  }
  size_t before = 0;
  if (!CountLines(file_, start, &before)) return false;
  // The ranges: as many as the pool's threads, each starting after a line end.
  std::vector<TypingRange> ranges(pool_->size());
  off_t span = (info.st_size - start) / static_cast<off_t>(ranges.size());
  for (size_t r = 0; r < ranges.size(); ++r) {
    ranges[r].start = r == 0 ? start : RangeStart(file_, start + span * static_cast<off_t>(r));
    if (ranges[r].start < 0 || (r > 0 && ranges[r].start <= ranges[r - 1].start)) return false;
    if (r > 0) ranges[r - 1].next = ranges[r].start;
    ranges[r].typer.reset(new Typer(header));
  }
  const std::string shown = Shown(name_);
  pool_->Begin([&](size_t w) { ReadTypingRange(file_, name_, timeColumn, &ranges[w]); });
  pool_->Wait();
  for (const TypingRange& range : ranges) {
    if (!range.ok) return false;
  }
  // Added up in file order, their lines and rows counted from the file's start.
  size_t line = before + 1, rows = 0;
  int64_t last = INT64_MIN;
  for (TypingRange& range : ranges) {
    Tallies& t = range.typer->tallies();
    auto place = [&](std::string* where) {
      if (!where->empty()) *where = shown + ":" + std::to_string(std::stoull(*where) + line - 1);
    };
    for (ColumnTally& column : t.columns) {
      place(&column.oddWhere);
      place(&column.emptyWhere);
    }
    place(&t.misfitWhere);
    for (RowsChunk chunk : range.chunks) chunks_.push_back({chunk.start, chunk.line + line - 1, chunk.first + rows});
    timesOrdered_ = timesOrdered_ && range.times.ordered && (t.rows == 0 || range.times.first >= last);
    latestTime_ = std::max(latestTime_, range.times.latest);
    if (t.rows > 0) last = range.times.last;
    typer->Merge(*range.typer);
    line += range.lines;
    rows += t.rows;
  }
  endLine_ = line;
  return true;
}

namespace {

// Where the block that begins at byte `at` of the file starts: its first
// record's offset, after a line end and after the header, which ends at
// `headerEnd`; the file's end when no line end follows.
off_t BlockStart(int file, off_t headerEnd, off_t at) {
  if (at <= 0) return headerEnd;
  off_t start = RangeStart(file, at - 1);
  if (start < 0) start = static_cast<off_t>(FileSize(file));
  return std::max(start, headerEnd);
}

}  // namespace

bool Rows::TallyFile(const std::string& path, const std::string& time, Tallies* tallies, std::string* error,
                     const ByteRange& bytes, RowSink* sink) {
  CsvStream stream;
  std::vector<std::string> header;
  size_t headerLine = 0;
  if (!OpenHeader(path, &stream, &header, &headerLine, error)) return false;
  Typer typer(header);
  std::string shown = Shown(name_);
  if (sink != nullptr && !sink->Columns(typer.tallies().columns, shown, error)) return false;
  // A block read apart starts on the line it starts on in the file.
  CsvStream block;
  CsvStream* rows = &stream;
  off_t stop = -1;
  StoppedAt stopped;
  if (!bytes.Whole()) {
    off_t start = BlockStart(file_, stream.lastEnd(), bytes.from);
    if (bytes.to >= 0) stop = BlockStart(file_, stream.lastEnd(), bytes.to);
    if (start != stream.lastEnd()) {
      size_t before = 0;
      if (!CountLines(file_, start, &before)) {
        *error = shown + ": cannot read: " + strerror(errno);
        return false;
      }
      if (!block.ReadRange(file_, name_, start, -1, before + 1, error)) return false;
      rows = &block;
    }
  }
  TimesSeen times;  // what the tallies do not need
  if (!TypingReading(rows, shown, time, &typer, &times, nullptr, error, sink, stop, &stopped)) return false;
  // The next block begins where this one stops: every record of this one
  // must end by then (lines of blanks may follow up to there).
  if (stop >= 0 && stopped.end > stop) {
    *error = shown + ": bytes " + std::to_string(bytes.from) + "-" + std::to_string(bytes.to) +
             " do not end where a record ends (a line break in quotes): read the file whole";
    return false;
  }
  if (!bytes.Whole() && !rows->offsetsExact()) {
    *error = shown + ": carriage returns alone end its lines, which tell no block apart: read the file whole";
    return false;
  }
  *tallies = std::move(typer.tallies());
  tallies->source = shown;
  // Of the block's own lines, not those the reading read on into.
  auto noted = [&](size_t line) {
    return line == 0 || (stopped.start >= 0 && line >= stopped.line) ? std::string() : shown + ":" + std::to_string(line);
  };
  tallies->edgeBlanksWhere = noted(rows->edgeBlanksLine());
  tallies->spanningWhere = noted(rows->spanningLine());
  return true;
}

bool Rows::OpenTallies(const Tallies& tallies, const std::set<std::string>& decimals, standin::TableAgent* agent,
                       std::string* error) {
  agent_ = agent;
  path_.clear();
  name_ = tallies.source;
  if (tallies.rows == 0) {
    *error = tallies.source + ": no rows after the header";
    return false;
  }
  count_ = 0;  // counted, not held: there is no row to hand out
  return Typer(tallies).Finish(decimals, agent, tallies.source + ":1", error);
}

bool MergeTallies(const Tallies& more, Tallies* into, std::string* error) {
  if (more.header != into->header) {
    *error = more.source + ": its header is not that of " + into->source + "; the tables typed as one must have one";
    return false;
  }
  for (size_t c = 0; c < into->columns.size(); ++c) {
    ColumnTally& column = into->columns[c];
    const ColumnTally& other = more.columns[c];
    column.integers = column.integers && other.integers;
    column.numbers += other.numbers;
    if (column.emptyWhere.empty()) column.emptyWhere = other.emptyWhere;
    if (column.oddWhere.empty()) {
      column.oddWhere = other.oddWhere;
      column.oddValue = other.oddValue;
    }
  }
  into->rows += more.rows;
  if (into->misfitWhere.empty()) {
    into->misfitWhere = more.misfitWhere;
    into->misfitValue = more.misfitValue;
    into->misfitColumn = more.misfitColumn;
  }
  if (into->edgeBlanksWhere.empty()) into->edgeBlanksWhere = more.edgeBlanksWhere;
  if (into->spanningWhere.empty()) into->spanningWhere = more.spanningWhere;
  return true;
}
