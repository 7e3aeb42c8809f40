// The rows as a command reads them: a file's header, the typing reading
// (typing.cpp) or the one reading (one_reading.cpp) that types them, then
// each row handed to the agent, from the file, in time order through an
// index (time_order.h), or in chunks for the pool's threads; rows in memory
// (a test file's, --row) alike.
#include "input/rows.h"

#include <csv.h>
#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

#include "base/fail.h"
#include "base/files.h"
#include "base/pool.h"
#include "base/progress.h"
#include "base/shown.h"
#include "base/suggest.h"
#include "input/one_reading.h"
#include "input/typing.h"
#include "time/times.h"
#include "vem32.h"

const char kTypingRule[] =
    "An untyped column is int when every value is an integer (dec when a condition compares it with a decimal such "
    "as 90.0), dec when every value is a number, text otherwise; a column of numbers but for a few odd values is "
    "refused. Type a column in the header as NAME:int, NAME:dec or NAME:text (in --row: NAME:type=VALUE).";

std::string ParseHeaderField(const std::string& field, int* type) {
  *type = -1;
  size_t colon = field.rfind(':');
  if (colon == std::string::npos) return field;
  std::string suffix = field.substr(colon + 1);
  if (suffix == "int") *type = static_cast<int>(standin::ColumnType::kInteger);
  if (suffix == "dec") *type = static_cast<int>(standin::ColumnType::kDecimal);
  if (suffix == "text") *type = static_cast<int>(standin::ColumnType::kText);
  return *type >= 0 ? field.substr(0, colon) : field;
}

// One record read apart from the others, from where the index says it is.
class RecordReader {
 public:
  RecordReader() { ready_ = csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) == 0; }
  ~RecordReader() {
    if (ready_) csv_free(&parser_);
  }

  // The fields of the one record in the file's bytes [start, end); false when they are not one.
  bool Read(int file, int64_t start, int64_t end, std::vector<std::string>* fields) {
    if (!ready_) return false;
    bytes_.resize(static_cast<size_t>(end - start));
    size_t done = 0;
    while (done < bytes_.size()) {
      ssize_t n = pread(file, &bytes_[done], bytes_.size() - done, start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
      ProgressRead(static_cast<uint64_t>(n));
    }
    fields_ = fields;
    count_ = 0;
    records_ = 0;
    csv_set_blk_size(&parser_, bytes_.size() > 128 ? bytes_.size() : 128);
    if (csv_parse(&parser_, bytes_.data(), bytes_.size(), OnField, OnRecord, this) != bytes_.size() ||
        csv_fini(&parser_, OnField, OnRecord, this) != 0) {
      return false;
    }
    return records_ == 1;
  }

 private:
  static void OnField(void* field, size_t length, void* data) {
    auto* r = static_cast<RecordReader*>(data);
    if (r->count_ < r->fields_->size()) {
      (*r->fields_)[r->count_].assign(static_cast<const char*>(field), length);
    } else {
      r->fields_->emplace_back(static_cast<const char*>(field), length);
    }
    ++r->count_;
  }
  static void OnRecord(int, void* data) {
    auto* r = static_cast<RecordReader*>(data);
    r->fields_->resize(r->count_);
    ++r->records_;
  }

  struct csv_parser parser_;
  bool ready_ = false;
  std::string bytes_;
  std::vector<std::string>* fields_ = nullptr;
  size_t count_ = 0, records_ = 0;
};

Rows::Rows() = default;
Rows::~Rows() {
  if (file_ >= 0) close(file_);
}

// Copies standard input into a file without a name, which the two passes
// read through its descriptor: nothing is left behind however the run ends,
// and nobody can swap the file between the readings.
bool Rows::Spool(std::string* error) {
  const std::string why = "-: cannot keep standard input for its two readings: ";
  file_ = NamelessTemporaryFile();
  if (file_ < 0) {
    *error = why + strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  ProgressReading("keeping", "standard input", 0);
  for (ssize_t n; (n = read(0, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "-: cannot read standard input: " + std::string(strerror(errno));
      return false;
    }
    ProgressRead(static_cast<uint64_t>(n));
    std::string failed = WriteAll(file_, buffer, static_cast<size_t>(n));
    if (!failed.empty()) {
      *error = why + failed;
      return false;
    }
  }
  return true;
}

bool Rows::OpenStream(CsvStream* stream, std::string* error) { return stream->Read(file_, name_, error); }

namespace {

bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

bool Rows::Unchanged(std::string* error, bool fromEndLine) {
  struct stat now;
  bool stamped = Stamp(file_, &now);
  if (stamped && SameStamp(now, opened_)) return true;
  // Grown: what was added starts where the typing reading ended.
  bool grown = fromEndLine && stamped && now.st_size > opened_.st_size;
  *error = Shown(name_) + (grown ? ":" + std::to_string(endLine_) : "") + ": changed while it was read";
  return false;
}

void AppendKeyCell(const std::vector<std::string>& texts, size_t c, std::string* key) {
  static const std::string kNone;
  const std::string& cell = c < texts.size() ? texts[c] : kNone;
  char digits[24];
  std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, cell.size());
  key->append(digits, written.ptr);
  *key += ':';
  *key += cell;
}

std::string ColumnNameFault(const std::string& option, const std::string& column) {
  if (column.empty()) return option + ": an empty column name; write " + option + " COLUMN[,COLUMN]";
  if (isspace(static_cast<unsigned char>(column.front())) || isspace(static_cast<unsigned char>(column.back()))) {
    return option + ": column name " + ShownBare(column) + " has blanks at its ends; write " + option +
           " COLUMN,COLUMN with no blank after a comma";
  }
  return std::string();
}

std::string NoSuchColumn(const std::string& option, const std::string& source, const std::string& column,
                         const std::vector<std::string>& names) {
  std::string suggestion = Suggest(column, names);
  return option + ": " + source + " has no column " + Shown(column) +
         (suggestion.empty() ? "" : "; did you mean " + Shown(suggestion) + "?");
}

bool Rows::OpenHeader(const std::string& path, CsvStream* stream, std::vector<std::string>* header,
                      size_t* headerLine, std::string* error) {
  name_ = path == "-" ? "<stdin>" : path;
  path_ = path;
  if (path == "-") {
    if (!Spool(error)) return false;
  } else {
    CsvStream probe;  // refuses what is no regular file, with its kind
    if (!probe.Open(path, name_, error)) return false;
    file_ = probe.Release();
  }
  if (!Stamp(file_, &opened_)) {
    *error = Shown(name_) + ": cannot read: " + strerror(errno);
    return false;
  }
  ProgressReading(oneReading_ ? "reading the rows of" : "typing the columns of", name_, FileSize(file_));
  if (!OpenStream(stream, error)) return false;
  if (!stream->Next(header, headerLine, error)) {
    if (error->empty()) *error = Shown(name_) + ":1: no header line";
    return false;
  }
  // A YAML test file is no table of rows, though a CSV parser reads one.
  size_t dot = path.rfind('.');
  std::string extension = dot != std::string::npos ? path.substr(dot) : "";
  if (extension == ".yaml" || extension == ".yml" ||
      (header->size() == 1 && (*header)[0].find(": ") != std::string::npos)) {
    *error = Shown(name_) + ": a YAML file, not a CSV table of rows (a test file runs with vemcth test)";
    return false;
  }
  return true;
}

bool Rows::OpenFile(const std::string& path, const std::set<std::string>& decimals, standin::TableAgent* agent,
                    std::string* error) {
  agent_ = agent;
  std::unique_ptr<CsvStream> opened(new CsvStream);
  CsvStream& stream = *opened;
  std::vector<std::string> header;
  size_t headerLine = 0;
  if (!OpenHeader(path, &stream, &header, &headerLine, error)) return false;
  Typer typer(header);
  const std::string headerWhere = Shown(name_) + ":" + std::to_string(headerLine);
  bool parallel = pool_ != nullptr && pool_->size() > 1;
  // Times are checked in order as the rows are handed out: with a time column, one reading is made on one thread.
  bool firstRowsRead = oneReading_ && (!parallel || (time_name_.empty() && stream.offsetsExact()));
  TimesSeen times;  // the first rows' go on into the typing reading's
  if (firstRowsRead) {
    bool started = false;
    if (!StartOneReading(&opened, &typer, decimals, headerWhere, &times, &started, error)) return false;
    if (started && parallel) OneReadingInRanges(header);
    if (started) return true;  // else the typing reading goes on after the first rows
    if (parallel) {  // else it starts again, from the header's end, to be shared out in ranges
      typer = Typer(header);
      times = TimesSeen();
      std::vector<std::string> again;
      if (!stream.ReadRange(file_, name_, 0, -1, 1, error) || !stream.Next(&again, &headerLine, error)) return false;
      firstRowsRead = false;
    }
  }
  // With a time column, the same reading reads every time and sees whether the file holds them in order.
  bool shared = false;
  if (parallel && !firstRowsRead && stream.offsetsExact()) {
    shared = ParallelTyping(stream.lastEnd(), header, &typer);
    if (!shared) {  // the one reading instead, from the start
      chunks_.clear();
      timesOrdered_ = true;
      latestTime_ = INT64_MIN;
      typer = Typer(header);
    }
  }
  if (!shared) {
    if (!TypingReading(&stream, Shown(name_), time_name_, &typer, &times, firstRowsRead ? nullptr : &chunks_, error)) {
      return false;
    }
    timesOrdered_ = timesOrdered_ && times.ordered;
    latestTime_ = times.latest;
    endLine_ = stream.line();
  }
  count_ = typer.tallies().rows;
  varying_ = typer.Varying();
  empties_ = typer.Empties();
  if (count_ == 0) {
    *error = Shown(name_) + ": no rows after the header";
    return false;
  }
  // Both readings go through this descriptor; the typing saw the file as it was opened, or it is no answer.
  if (!Unchanged(error, false)) return false;
  return typer.Finish(decimals, agent, headerWhere, error) && Rewind(error);
}

bool Rows::Fill(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                const std::set<std::string>& decimals, standin::TableAgent* agent, std::string* error,
                const std::function<std::string(size_t)>& where) {
  agent_ = agent;
  path_.clear();
  Typer typer(header);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!typer.Add(rows[r], [&] { return where(r); }, error)) return false;
  }
  if (!typer.Finish(decimals, agent, where(static_cast<size_t>(-1)), error)) return false;
  varying_ = typer.Varying();
  empties_ = typer.Empties();
  memory_ = rows;
  where_ = where;
  count_ = rows.size();
  return Rewind(error);
}

bool Rows::Rewind(std::string* error) {
  if (once_ != nullptr && handed_ == 0) return true;  // one reading, not begun: nothing to go back to
  if (once_ != nullptr) {
    *error = Shown(name_) + ": read once, and cannot be read again before its typing is confirmed";
    return false;
  }
  number_ = 0;
  handed_ = 0;
  agent_->ClearRows();
  if (order_ != nullptr) order_->Rewind();
  if (path_.empty()) return true;
  if (!Unchanged(error)) return false;
  stream_.reset(new CsvStream);
  std::vector<std::string> header;
  size_t line = 0;
  ProgressReading("checking the rows of", name_, FileSize(file_));
  if (!OpenStream(stream_.get(), error) || !stream_->Next(&header, &line, error)) {
    if (error->empty()) Unchanged(error);
    return false;
  }
  return true;
}

bool Rows::Next(std::string* error) { return Read(true, error); }

bool Rows::NextTexts(std::vector<std::string>* texts, std::string* error) {
  if (!Read(false, error)) return false;
  texts->swap(texts_);
  return true;
}

bool Rows::Read(bool toAgent, std::string* error) {
  if (once_ != nullptr) return ReadOnce(toAgent, error);
  if (handed_ >= count_) return false;
  if (handed_ == 0) Checking();
  std::vector<std::string>& read = read_;  // its storage reused from row to row
  const std::vector<std::string>* row = &read;
  size_t line = 0;
  size_t number = handed_ + 1;
  if (path_.empty()) {
    size_t index = memoryOrder_.empty() ? handed_ : memoryOrder_[handed_];
    row = &memory_[index];
    number = index + 1;
    if (!times_.empty()) time_ = times_[index];
  } else if (order_ != nullptr) {
    TimedRow next;
    if (!order_->Next(&next, error)) {
      if (error->empty()) *error = Shown(name_) + ": changed while it was read";
      return false;
    }
    if (!record_->Read(file_, next.start, next.end, &read) || read.size() != agent_->columns().size()) {
      *error = Shown(name_) + ": changed while it was read";
      return false;
    }
    number = static_cast<size_t>(next.row);
    time_ = next.time;
  } else if (!stream_->Next(&read, &line, error)) {
    if (error->empty() && Unchanged(error)) *error = Shown(name_) + ": changed while it was read";
    return false;
  }
  if (timeColumn_ >= 0 && order_ == nullptr && !path_.empty() && !ParseTime((*row)[static_cast<size_t>(timeColumn_)], &time_)) {
    *error = Shown(name_) + ":" + std::to_string(line) + ": changed while it was read";
    return false;
  }
  if (toAgent) {
    size_t bad = 0;
    if (agent_->SetOnlyRow(*row, &bad) != 0) {
      *error = Shown(name_) + ":" + std::to_string(line) + ": changed while it was read";
      return false;
    }
  }
  // After the last row the file must end where the first reading ended, as it was then.
  if (!path_.empty() && handed_ + 1 == count_) {
    std::vector<std::string> more;
    size_t after = 0;
    if (order_ == nullptr && (stream_->Next(&more, &after, error) || !error->empty())) {
      if (error->empty()) *error = Shown(name_) + ":" + std::to_string(after) + ": changed while it was read";
      return false;
    }
    if (!Unchanged(error)) return false;
  }
  if (row == &read) {
    texts_.swap(read);
  } else {
    texts_ = *row;
  }
  ++handed_;
  number_ = number;
  return true;
}

bool Rows::OrderByTime(size_t column, const std::string& name, std::string* error) {
  timeColumn_ = static_cast<int>(column);
  if (path_.empty()) {  // rows in memory (a test file's): few, ordered here
    times_.clear();
    for (size_t r = 0; r < memory_.size(); ++r) {
      int64_t at = 0;
      if (column >= memory_[r].size() || !ParseTime(memory_[r][column], &at)) {
        *error = NotATime(where_ ? where_(r) : "row " + std::to_string(r + 1),
                          column < memory_[r].size() ? memory_[r][column] : "", name);
        return false;
      }
      times_.push_back(at);
      latestTime_ = std::max(latestTime_, at);
    }
    memoryOrder_.resize(memory_.size());
    for (size_t r = 0; r < memoryOrder_.size(); ++r) memoryOrder_[r] = r;
    std::stable_sort(memoryOrder_.begin(), memoryOrder_.end(), [this](size_t a, size_t b) { return times_[a] < times_[b]; });
    return true;
  }
  // The typing's reading read every time and saw whether the file holds them in order (WantTime).
  if (timesOrdered_) return Rewind(error);
  // Another reading makes the index of the rows by time; the rows then come through it, not in chunks.
  chunks_.clear();
  order_.reset(new TimeOrder);
  record_.reset(new RecordReader);
  CsvStream stream;
  std::vector<std::string> row;
  size_t line = 0;
  ProgressReading("ordering by time the rows of", name_, FileSize(file_));
  if (!OpenStream(&stream, error) || !stream.Next(&row, &line, error)) return false;
  for (uint64_t number = 1; stream.Next(&row, &line, error); ++number) {
    int64_t at = 0;
    if (column >= row.size() || !ParseTime(row[column], &at)) {
      *error = Shown(name_) + ": changed while it was read";
      return false;
    }
    if (!order_->Add({at, number, stream.lastStart(), stream.lastEnd()}, error)) return false;
    latestTime_ = std::max(latestTime_, at);
  }
  if (!error->empty()) return false;
  if (!stream.offsetsExact()) {
    order_.reset();
    *error = Shown(name_) + ": its rows are not in time order, and its line ends (a carriage return alone) do "
             "not let them be read apart; sort it by " + Shown(name) + " first";
    return false;
  }
  order_->Finish();
  return Rewind(error);
}

void Rows::Checking() const { SetActivity(name_.empty() ? "checking rows" : "checking the rows of " + name_); }

ChunkReader::ChunkReader() : stream_(new CsvStream) {}
ChunkReader::~ChunkReader() = default;

bool Rows::ReadChunk(size_t k, ChunkReader* reader, std::vector<std::vector<std::string>>* texts, size_t* count,
                     std::string* error) {
  if (once_ != nullptr) return ReadRangeOnce(k, reader, texts, count, error);
  const RowsChunk& chunk = chunks_[k];
  bool last = k + 1 == chunks_.size();
  *count = (last ? count_ + 1 : chunks_[k + 1].first) - chunk.first;
  CsvStream& stream = *reader->stream_;
  off_t end = last ? -1 : chunks_[k + 1].start;  // the last goes on to the end, to see a row added since
  if (!stream.ReadRange(file_, name_, chunk.start, end, chunk.line, error)) return false;
  size_t line = chunk.line;
  for (size_t i = 0; i < *count; ++i) {
    if (!stream.Next(&(*texts)[i], &line, error) || (*texts)[i].size() != agent_->columns().size()) {
      if (error->empty()) *error = Shown(name_) + ":" + std::to_string(line) + ": changed while it was read";
      return false;
    }
  }
  // The chunk must end where the next begins, and the last where the file ended.
  std::vector<std::string> more;
  if (stream.Next(&more, &line, error) || !error->empty()) {
    if (error->empty()) *error = Shown(name_) + ":" + std::to_string(line) + ": changed while it was read";
    return false;
  }
  return true;
}

bool Rows::AsOpened(std::string* error) { return path_.empty() || Unchanged(error); }

bool Rows::Put(standin::TableAgent* agent, std::vector<std::string>* handed, size_t number, std::string* error) {
  const std::vector<std::string>& texts = *handed;
  agent_ = agent;
  size_t bad = 0;
  if (agent_->SetOnlyRow(texts, &bad) != 0) {
    *error = "row " + std::to_string(number) + ": value '" + Shown(texts[bad]) + "' does not fit its column";
    return false;
  }
  if (timeColumn_ >= 0 && !ParseTime(texts[static_cast<size_t>(timeColumn_)], &time_)) {
    *error = "row " + std::to_string(number) + ": its time does not read as one";
    return false;
  }
  texts_.swap(*handed);
  number_ = number;
  return true;
}
