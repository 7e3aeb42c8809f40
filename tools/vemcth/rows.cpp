#include "rows.h"

#include <csv.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <utility>

#include "fail.h"
#include "files.h"
#include "pool.h"
#include "progress.h"
#include "shown.h"
#include "suggest.h"
#include "times.h"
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

// The records of a CSV file, one at a time, read in pieces from its start:
// memory holds a read buffer, the record being parsed and those its piece
// completed. Reads are preads at the stream's own offset, so a descriptor
// can be read again from its start by another stream.
class CsvStream {
  // Parsed records wait in a ring of slots, each keeping its fields' storage
  // from record to record: reading allocates nothing per record once the
  // ring and the fields have grown to what the records need.
  struct Record {
    std::vector<std::string> fields;  // the first `count` are the record's
    size_t count = 0;
    size_t line = 0;  // it starts on
    off_t start = 0, end = 0;  // in the file
  };

 public:
  ~CsvStream() {
    if (file_ >= 0 && owned_) close(file_);
    if (parserReady_) csv_free(&parser_);
  }

  // `name` is what messages call the file.
  bool Open(const std::string& path, const std::string& name, std::string* error) {
    path_ = name;
    file_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block the open
    struct stat info;
    if (file_ < 0 || fstat(file_, &info) != 0) return Refuse(std::string("cannot open: ") + strerror(errno), error);
    if (!S_ISREG(info.st_mode)) {
      std::string kind;
      IsIrregularFile(path, &kind);
      return Refuse("cannot open: " + kind, error);
    }
    return Start(error);
  }
  // Hands the open file's descriptor to the caller, who closes it.
  int Release() {
    owned_ = false;
    return file_;
  }
  // Reads the open regular file `descriptor`, which stays its caller's.
  bool Read(int descriptor, const std::string& name, std::string* error) {
    path_ = name;
    file_ = descriptor;
    owned_ = false;
    return Start(error);
  }
  // Reads the bytes [start, end) of `descriptor`, whose first record starts
  // at `start` on line `line`: one chunk of the rows, read apart from the
  // others. A stream may read one range after another, its records' storage
  // kept from one to the next.
  bool ReadRange(int descriptor, const std::string& name, off_t start, off_t end, size_t line, std::string* error) {
    if (parserReady_) csv_free(&parser_);
    parserReady_ = false;
    offset_ = recordStart_ = start;
    end_ = end;
    line_ = lastLine_ = line;
    lineSoFar_ = 0;
    first_ = start == 0;
    done_ = false;
    ready_ = fieldsSoFar_ = recordsDone_ = 0;
    edgeBlanksLine_ = spanningLine_ = 0;
    offsetsExact_ = true;
    return Read(descriptor, name, error);
  }

  // The next record and the line it starts on; false at the end, or with *error set.
  bool Next(std::vector<std::string>* fields, size_t* line, std::string* error) {
    while (ready_ == 0) {
      if (done_) return false;
      if (!Feed(error)) return false;
    }
    // The caller's vector and the slot's trade places: both keep their storage for the next records.
    Record& record = slots_[first_slot_];
    fields->swap(record.fields);
    fields->resize(record.count);
    *line = record.line;
    lastStart_ = record.start;
    lastEnd_ = record.end;
    if (++first_slot_ == slots_.size()) first_slot_ = 0;
    --ready_;
    return true;
  }

  // Where the record Next handed out last starts and ends in the file, for
  // reading it apart later; exact unless offsetsExact() is false (a line
  // end that is a carriage return alone ends records inside one line).
  off_t lastStart() const { return lastStart_; }
  off_t lastEnd() const { return lastEnd_; }
  bool offsetsExact() const { return offsetsExact_; }

  // The line of the first record with a cell that has blanks at its ends
  // (which only quotes keep), and of the first that spans lines; 0 for none so far.
  size_t edgeBlanksLine() const { return edgeBlanksLine_; }
  size_t spanningLine() const { return spanningLine_; }
  // The line being read: at the end, the line after the last line end.
  size_t line() const { return line_; }

 private:
  bool Refuse(const std::string& what, std::string* error) {
    *error = Shown(path_) + ": " + what;
    return false;
  }

  bool Start(std::string* error) {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) return Refuse("out of memory", error);
    parserReady_ = true;
    return true;
  }

  // Reads one piece and parses it a line at a time, so that every record knows the line it starts on.
  bool Feed(std::string* error) {
    size_t wanted = end_ >= 0 ? static_cast<size_t>(std::min<off_t>(end_ - offset_, sizeof buffer_)) : sizeof buffer_;
    ssize_t count = 0;
    while (wanted > 0 && (count = pread(file_, buffer_, wanted, offset_)) < 0 && errno == EINTR) {
    }
    if (count < 0) return Refuse(std::string("cannot read: ") + strerror(errno), error);
    offset_ += count;
    ProgressRead(static_cast<uint64_t>(count));
    if (count == 0) {
      done_ = true;
      chunkEnd_ = offset_;
      if (csv_fini(&parser_, OnField, OnRecord, this) != 0) return Malformed(error);
      return true;
    }
    size_t start = 0;
    size_t size = static_cast<size_t>(count);
    if (first_) {
      first_ = false;
      if (size >= 3 && memcmp(buffer_, "\xEF\xBB\xBF", 3) == 0) start = 3;  // no part of the first name
    }
    while (start < size) {
      const char* newline = static_cast<const char*>(memchr(buffer_ + start, '\n', size - start));
      size_t end = newline != nullptr ? static_cast<size_t>(newline - buffer_) + 1 : size;
      // The parser grows a field a block at a time: blocks as long as the line so far keep any field linear.
      lineSoFar_ += end - start;
      lastLine_ = line_;
      csv_set_blk_size(&parser_, lineSoFar_ > 128 ? lineSoFar_ : 128);
      size_t recordsBefore = recordsDone_;
      chunkEnd_ = offset_ - count + static_cast<off_t>(end);
      if (csv_parse(&parser_, buffer_ + start, end - start, OnField, OnRecord, this) != end - start) {
        return Malformed(error);
      }
      if (recordsDone_ > recordsBefore + 1) offsetsExact_ = false;
      // A line that ends no record and is not blank goes on into the next: a line break in quotes.
      if (newline != nullptr && spanningLine_ == 0 && recordsDone_ == recordsBefore &&
          buffer_[start] != '\n' && !(buffer_[start] == '\r' && end - start == 2)) {
        spanningLine_ = line_;
      }
      if (newline != nullptr) {
        ++line_;
        lineSoFar_ = 0;
      }
      start = end;
    }
    return true;
  }

  bool Malformed(std::string* error) {
    int status = csv_error(&parser_);
    size_t line = fieldsSoFar_ == 0 ? lastLine_ : currentLine_;
    *error = Shown(path_) + ":" + std::to_string(line) + ": malformed CSV (" +
             (status == CSV_EPARSE ? "unterminated or stray quote" : csv_strerror(status)) + ")";
    return false;
  }

  // The slot the record being parsed goes to, made when every slot holds a record not yet handed out.
  Record& Current() {
    if (ready_ == slots_.size()) {
      // Grow the ring in place: the waiting records keep their order from first_slot_ on.
      slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(first_slot_), Record());
      first_slot_ = (first_slot_ + 1) % slots_.size();
    }
    size_t at = first_slot_ + ready_;  // both below the ring's size: no division
    return slots_[at < slots_.size() ? at : at - slots_.size()];
  }

  static void OnField(void* field, size_t length, void* data) {
    auto* csv = static_cast<CsvStream*>(data);
    if (csv->fieldsSoFar_ == 0) {  // the record's slot found once, not per field
      csv->current_ = &csv->Current();
      csv->currentLine_ = csv->line_;
    }
    Record& record = *csv->current_;
    const char* text = static_cast<const char*>(field);
    if (csv->edgeBlanksLine_ == 0 && length > 0 && (IsBlank(text[0]) || IsBlank(text[length - 1]))) {
      csv->edgeBlanksLine_ = csv->currentLine_;
    }
    if (csv->fieldsSoFar_ < record.fields.size()) {
      record.fields[csv->fieldsSoFar_].assign(text, length);
    } else {
      record.fields.emplace_back(text, length);
    }
    ++csv->fieldsSoFar_;
  }
  static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

  static void OnRecord(int, void* data) {
    auto* csv = static_cast<CsvStream*>(data);
    Record& record = csv->Current();
    record.count = csv->fieldsSoFar_;
    record.line = csv->currentLine_;
    record.start = csv->recordStart_;
    record.end = csv->chunkEnd_;
    csv->recordStart_ = csv->chunkEnd_;
    ++csv->ready_;
    ++csv->recordsDone_;
    csv->fieldsSoFar_ = 0;
  }

  std::string path_;
  int file_ = -1;
  bool owned_ = true;
  off_t offset_ = 0;
  off_t end_ = -1;  // where the reading ends; -1: at the end of the file
  struct csv_parser parser_;
  bool parserReady_ = false;
  bool first_ = true;
  bool done_ = false;
  char buffer_[1 << 16];
  size_t line_ = 1;  // line being fed to the parser
  size_t lineSoFar_ = 0;
  size_t lastLine_ = 1;  // of the last bytes fed
  std::vector<Record> slots_ = std::vector<Record>(4);
  size_t first_slot_ = 0;   // the next record to hand out
  size_t ready_ = 0;        // records parsed and not handed out
  size_t fieldsSoFar_ = 0;  // of the record being parsed
  Record* current_ = nullptr;  // its slot, once it has a field
  size_t currentLine_ = 0;
  size_t edgeBlanksLine_ = 0, spanningLine_ = 0;
  size_t recordsDone_ = 0;
  off_t chunkEnd_ = 0;     // where the line being parsed ends in the file
  off_t recordStart_ = 0;  // where the record being parsed starts
  off_t lastStart_ = 0, lastEnd_ = 0;
  bool offsetsExact_ = true;
};

namespace {

// The size of the open file `file`, for the progress of its readings; 0 when not known.
uint64_t FileSize(int file) {
  struct stat info;
  return fstat(file, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

bool Fits(standin::ColumnType type, const std::string& text) {
  standin::Value value;
  return standin::ParseValue(type, text.data(), text.size(), &value) == 0;
}

}  // namespace

// The one typing rule, over rows seen one at a time or over tallies.
class Typer {
 public:
  explicit Typer(const std::vector<std::string>& header) {
    tallies_.header = header;
    for (const std::string& field : header) {
      ColumnTally c;
      c.name = ParseHeaderField(field, &c.declared);
      tallies_.columns.push_back(c);
    }
    first_.resize(header.size());
    varies_.resize(header.size());
  }
  explicit Typer(const Tallies& tallies) : tallies_(tallies) {}

  // Tallies one row, which `where()` names; false with the error of a row of the wrong width.
  template <typename Where>
  bool Add(const std::vector<std::string>& row, const Where& where, std::string* error) {
    std::vector<ColumnTally>& columns = tallies_.columns;
    if (row.size() != columns.size()) {
      *error = where() + ": row has " + std::to_string(row.size()) + " values, the header " +
               std::to_string(columns.size()) + " columns";
      return false;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      ColumnTally& column = columns[c];
      const std::string& text = row[c];
      if (tallies_.rows == 0) {
        first_[c] = Fingerprint(text);
      } else if (!varies_[c] && Fingerprint(text) != first_[c]) {
        varies_[c] = true;
      }
      if (column.declared >= 0) {
        if (tallies_.misfitWhere.empty() && !Fits(static_cast<standin::ColumnType>(column.declared), text)) {
          tallies_.misfitWhere = where();
          tallies_.misfitValue = text;
          tallies_.misfitColumn = c;
        }
        continue;
      }
      // An integer is a number too: the decimal reading is asked only of what is not one.
      bool integer = column.integers && Fits(standin::ColumnType::kInteger, text);
      column.integers = integer;
      if (integer || Fits(standin::ColumnType::kDecimal, text)) {
        ++column.numbers;
      } else if (column.oddWhere.empty()) {
        column.oddWhere = where();
        column.oddValue = text;
      }
    }
    ++tallies_.rows;
    return true;
  }

  // Types the columns into `agent`; false with the first error the rule finds.
  bool Finish(const std::set<std::string>& decimals, standin::TableAgent* agent, const std::string& headerWhere,
              std::string* error) const {
    size_t rows = tallies_.rows;
    for (const ColumnTally& column : tallies_.columns) {
      standin::ColumnType type = static_cast<standin::ColumnType>(column.declared);
      if (column.declared < 0) {
        size_t odd = rows - column.numbers;
        if (odd > 0 && column.numbers > odd) {
          *error = column.oddWhere + ": value '" + Shown(column.oddValue) + "' in column " + Shown(column.name) +
                   " is not a number, though " + std::to_string(column.numbers) + " of its " + std::to_string(rows) +
                   " values are; correct it, or type the column " + Shown(column.name) + ":text in the header";
          return false;
        }
        bool decimal = false;
        for (const std::string& d : decimals) decimal = decimal || ZOV_CaseCompare(d.c_str(), column.name.c_str()) == 0;
        bool integers = column.integers && rows > 0;
        type = integers && !decimal   ? standin::ColumnType::kInteger
               : rows > 0 && odd == 0 ? standin::ColumnType::kDecimal
                                      : standin::ColumnType::kText;
      }
      if (!agent->AddColumn(column.name, type)) {
        *error = headerWhere + ": column name '" + Shown(column.name) + "' is empty or given twice";
        return false;
      }
    }
    if (!tallies_.misfitWhere.empty()) {
      *error = tallies_.misfitWhere + ": value '" + Shown(tallies_.misfitValue) + "' does not fit column " +
               Shown(tallies_.columns[tallies_.misfitColumn].name) + " (" +
               standin::ColumnTypeName(agent->columns()[tallies_.misfitColumn].type) + ")";
      return false;
    }
    return true;
  }

  // Adds what `later` tallied of the rows that come after these.
  void Merge(const Typer& later) {
    for (size_t c = 0; later.tallies_.rows > 0 && c < first_.size(); ++c) {
      if (tallies_.rows == 0) {
        first_[c] = later.first_[c];
        varies_[c] = later.varies_[c];
      } else {
        varies_[c] = varies_[c] || later.varies_[c] || later.first_[c] != first_[c];
      }
    }
    std::string sameHeader;
    MergeTallies(later.tallies_, &tallies_, &sameHeader);
  }

  Tallies& tallies() { return tallies_; }
  // Whether column `c` holds more than one value (of rows added, not of tallies).
  const std::vector<bool>& Varying() const { return varies_; }

 private:
  // A value's length and hash: what tells two values apart without keeping
  // either (a cell may be megabytes long).
  static std::pair<size_t, size_t> Fingerprint(const std::string& text) {
    return {text.size(), std::hash<std::string>()(text)};
  }

  Tallies tallies_;
  std::vector<std::pair<size_t, size_t>> first_;  // per column, the first row's value, fingerprinted
  std::vector<bool> varies_;                      // per column: another value came after it
};

namespace {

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
    if (run.at == run.buffer.size() && run.read < run.count && !Refill(&run, error)) return false;
    if (run.at < run.buffer.size() && (best == nullptr || Earlier(run.buffer[run.at], *best))) {
      best = &run.buffer[run.at];
      from = &run;
    }
  }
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

// One reading's state: the first rows, which typed the columns, the stream
// the rest come from, and the tallies of every row handed out so far.
struct Rows::Once {
  std::vector<std::vector<std::string>> first;
  std::unique_ptr<CsvStream> stream;
  std::unique_ptr<Typer> typer;
  std::set<std::string> decimals;
  std::string headerWhere;
  bool voided = false;  // a row did not fit the columns as typed: the rest are only tallied
  // Read in chunks (OneReadingInRanges): the header, for each range's typer,
  // and per chunk the tallies of its rows (none for the first rows, whose
  // are in `typer`), added up in file order once the rows end.
  std::vector<std::string> header;
  std::vector<std::unique_ptr<Typer>> chunkTypers;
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

// What tells a file's contents apart without reading them again.
bool Stamp(int file, struct stat* info) { return fstat(file, info) == 0; }

bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

bool Rows::Unchanged(std::string* error) {
  struct stat now;
  bool stamped = Stamp(file_, &now);
  if (stamped && SameStamp(now, typed_)) return true;
  // Grown: what was added starts where the typing reading ended.
  bool grown = stamped && now.st_size > typed_.st_size;
  *error = Shown(name_) + (grown ? ":" + std::to_string(endLine_) : "") + ": changed while it was read";
  return false;
}

namespace {

// The column `time` names, found as a command finds its columns (ignoring
// case, whole); -1 with did you mean in *error when it is none.
int TimeColumn(const std::vector<ColumnTally>& columns, const std::string& time, const std::string& source,
               std::string* error) {
  standin::TableAgent agent;
  std::vector<std::string> names;
  for (const ColumnTally& c : columns) {
    agent.AddColumn(c.name, standin::ColumnType::kText);
    names.push_back(c.name);
  }
  int found = agent.FindColumn(time.c_str());
  if (found < 0) *error = NoSuchColumn("--time", source, time, names);
  return found;
}

std::string NotATime(const std::string& where, const std::string& value, const std::string& column) {
  return where + ": value '" + Shown(value) + "' in column " + Shown(column) + " is not a time (--time takes ISO 8601 "
         "date-times, such as 2026-12-24T10:15:00Z, or seconds since the epoch)";
}

// The times the typing reading read: whether they come in order, the first and the last.
struct TimesSeen {
  bool ordered = true;
  int64_t first = INT64_MIN, last = INT64_MIN;
};

// The typing reading's walk, written once for the one reading and for each
// range of a shared one: every row of `stream` tallied by `typer` (`where()`
// naming it in messages, the record's line in *line), the start of every
// Rows::kChunkRows-th row noted in `chunks` (when given), and with
// `timeColumn` every cell of it read as a time into *times. Stops before a
// record that starts at or past `stop` (-1: at the end), its start then in
// *stopped (else -1). False with one line in *error.
template <typename Where>
bool TypeRows(CsvStream* stream, int timeColumn, const Where& where, off_t stop, Typer* typer,
              std::vector<RowsChunk>* chunks, TimesSeen* times, size_t* line, off_t* stopped, std::string* error) {
  std::vector<std::string> row;
  *stopped = -1;
  while (stream->Next(&row, line, error)) {
    if (stop >= 0 && stream->lastStart() >= stop) {
      *stopped = stream->lastStart();
      return true;
    }
    if (chunks != nullptr && typer->tallies().rows % Rows::kChunkRows == 0) {
      chunks->push_back({stream->lastStart(), *line, typer->tallies().rows + 1});
    }
    if (!typer->Add(row, where, error)) return false;
    if (timeColumn < 0) continue;
    const std::string& cell = row[static_cast<size_t>(timeColumn)];
    int64_t at = 0;
    if (!ParseTime(cell, &at)) {
      *error = NotATime(where(), cell, typer->tallies().columns[static_cast<size_t>(timeColumn)].name);
      return false;
    }
    if (times->first == INT64_MIN) times->first = at;
    times->ordered = times->ordered && at >= times->last;
    times->last = at;
  }
  return error->empty();
}

// The typing reading: every row of `stream` after its header tallied by
// `typer`; with `time`, the column it names found and every cell of it read
// as a time, *ordered saying whether they come in order. `shown` names the
// file in messages; false with one line in *error.
// With `chunks`, the start of every Rows::kChunkRows-th row is noted in it,
// or none when the line ends do not tell where records end.
bool TypingReading(CsvStream* stream, const std::string& shown, const std::string& time, Typer* typer, bool* ordered,
                   std::vector<RowsChunk>* chunks, std::string* error) {
  int timeColumn = -1;
  if (!time.empty() && (timeColumn = TimeColumn(typer->tallies().columns, time, shown, error)) < 0) return false;
  size_t line = 0;
  off_t stopped = -1;
  TimesSeen times;
  auto where = [&] { return shown + ":" + std::to_string(line); };
  if (!TypeRows(stream, timeColumn, where, -1, typer, chunks, &times, &line, &stopped, error)) return false;
  *ordered = *ordered && times.ordered;
  if (chunks != nullptr && !stream->offsetsExact()) chunks->clear();
  return true;
}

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
  off_t stopped = -1;
  auto where = [&line] { return std::to_string(line); };
  if (!TypeRows(&stream, timeColumn, where, range->next, range->typer.get(), &range->chunks, &range->times, &line,
                &stopped, &error)) {
    return;
  }
  range->ok = stopped == range->next && stream.offsetsExact();
  range->lines = range->next >= 0 ? line - 1 : stream.line() - 1;  // before the next range's first record, or all
}

// Where a range that would start at `at` starts: after the line end at or
// after it; -1 when the file has none there.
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

// The line ends in the file's first `size` bytes.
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

}  // namespace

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
    for (ColumnTally& column : t.columns) place(&column.oddWhere);
    place(&t.misfitWhere);
    for (RowsChunk chunk : range.chunks) chunks_.push_back({chunk.start, chunk.line + line - 1, chunk.first + rows});
    timesOrdered_ = timesOrdered_ && range.times.ordered && (t.rows == 0 || range.times.first >= last);
    if (t.rows > 0) last = range.times.last;
    typer->Merge(*range.typer);
    line += range.lines;
    rows += t.rows;
  }
  endLine_ = line;
  return true;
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
  bool firstRowsRead = oneReading_ && time_name_.empty() && (!parallel || stream.offsetsExact());
  if (firstRowsRead) {
    bool started = false;
    if (!StartOneReading(&opened, &typer, decimals, headerWhere, &started, error)) return false;
    if (started && parallel) OneReadingInRanges(header);
    if (started) return true;  // else the typing reading goes on after the first rows
    if (parallel) {  // else it starts again, from the header's end, to be shared out in ranges
      typer = Typer(header);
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
      typer = Typer(header);
    }
  }
  if (!shared) {
    if (!TypingReading(&stream, Shown(name_), time_name_, &typer, &timesOrdered_, firstRowsRead ? nullptr : &chunks_,
                       error)) {
      return false;
    }
    endLine_ = stream.line();
  }
  count_ = typer.tallies().rows;
  varying_ = typer.Varying();
  if (count_ == 0) {
    *error = Shown(name_) + ": no rows after the header";
    return false;
  }
  // Both readings go through this descriptor; what its file is now, the second must find.
  if (!Stamp(file_, &typed_)) {
    *error = Shown(name_) + ": cannot read: " + strerror(errno);
    return false;
  }
  return typer.Finish(decimals, agent, headerWhere, error) && Rewind(error);
}

bool Rows::StartOneReading(std::unique_ptr<CsvStream>* stream, Typer* typer, const std::set<std::string>& decimals,
                           const std::string& headerWhere, bool* started, std::string* error) {
  auto once = std::make_unique<Once>();
  std::vector<std::string> row;
  size_t line = 0;
  auto where = [&] { return Shown(name_) + ":" + std::to_string(line); };
  size_t bytes = 0;  // of the first rows' cells: memory holds at most kFirstBytes of them
  bool held = true;
  while (held && once->first.size() < kFirstRows && (*stream)->Next(&row, &line, error)) {
    if (!typer->Add(row, where, error)) return false;
    for (const std::string& cell : row) bytes += cell.size();
    held = bytes <= kFirstBytes;
    if (held) once->first.push_back(row);
  }
  if (!error->empty()) return false;
  *started = false;
  if (!held || once->first.size() < kFirstRows) return true;  // wide rows, or the whole file: read twice
  standin::TableAgent trial;  // the first rows' typing, when it stands on its own
  std::string refused;
  if (!typer->Finish(decimals, &trial, headerWhere, &refused)) return true;
  if (!Stamp(file_, &typed_)) {
    *error = Shown(name_) + ": cannot read: " + strerror(errno);
    return false;
  }
  if (!typer->Finish(decimals, agent_, headerWhere, error)) return false;
  once->stream = std::move(*stream);
  once->typer.reset(new Typer(*typer));
  once->decimals = decimals;
  once->headerWhere = headerWhere;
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
  for (off_t at = once_->stream->lastEnd(); at >= 0 && at < typed_.st_size;) {  // the file as it was typed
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
    } else {
      if (!once.stream->Next(&read_, &line, error)) return false;  // the end, or a refusal
      if (!once.typer->Add(read_, where, error)) return false;
      row = &read_;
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
  const bool inRanges = !once->chunkTypers.empty();
  for (const std::unique_ptr<Typer>& chunk : once->chunkTypers) {
    if (chunk != nullptr) once->typer->Merge(*chunk);  // in file order
  }
  standin::TableAgent typed;
  if (!once->typer->Finish(once->decimals, &typed, once->headerWhere, error) || !Unchanged(error)) {
    if (inRanges) error->clear();  // its places are the ranges': the two readings say it
    return false;
  }
  bool alike = !once->voided && typed.columns().size() == agent_->columns().size();
  for (size_t c = 0; alike && c < typed.columns().size(); ++c) alike = typed.columns()[c].type == agent_->columns()[c].type;
  if (!alike) return false;
  count_ = inRanges ? once->typer->tallies().rows : handed_;
  varying_ = once->typer->Varying();
  if (!inRanges) {
    endLine_ = once->stream->line();
    return true;
  }
  // No stream read to the end: the line after the file's last line end.
  size_t lines = 0;
  if (!CountLines(file_, typed_.st_size, &lines)) {
    *error = Shown(name_) + ": cannot read: " + strerror(errno);
    return false;
  }
  endLine_ = lines + 1;
  chunks_.clear();  // the ranges were the one reading's: a later pass reads the rows on one thread
  return true;
}

bool Rows::TallyFile(const std::string& path, const std::string& time, Tallies* tallies, std::string* error) {
  CsvStream stream;
  std::vector<std::string> header;
  size_t headerLine = 0;
  if (!OpenHeader(path, &stream, &header, &headerLine, error)) return false;
  Typer typer(header);
  std::string shown = Shown(name_);
  bool ordered = true;  // what the tallies do not need
  if (!TypingReading(&stream, shown, time, &typer, &ordered, nullptr, error)) return false;
  *tallies = std::move(typer.tallies());
  tallies->source = shown;
  if (stream.edgeBlanksLine() != 0) tallies->edgeBlanksWhere = shown + ":" + std::to_string(stream.edgeBlanksLine());
  if (stream.spanningLine() != 0) tallies->spanningWhere = shown + ":" + std::to_string(stream.spanningLine());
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

bool Rows::ChunksRead(std::string* error) { return Unchanged(error); }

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

bool ReadRowArgument(const std::string& text, const std::set<std::string>& decimals, standin::TableAgent* agent,
                     Rows* rows, std::string* error) {
  std::vector<std::string> header;
  std::vector<std::string> values;
  std::stringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    size_t equals = item.find('=');
    if (equals == std::string::npos) {
      *error = "--row: expected COL=VALUE, got '" + Shown(item) + "'";
      return false;
    }
    std::string name = item.substr(0, equals);
    if (!name.empty() && (isspace(static_cast<unsigned char>(name.front())) ||
                          isspace(static_cast<unsigned char>(name.back())))) {
      *error = "--row: column name '" + Shown(name) + "' has blanks at its ends; write COL=VALUE,COL=VALUE with no "
               "blank after a comma";
      return false;
    }
    header.push_back(name);
    values.push_back(item.substr(equals + 1));
  }
  return rows->Fill(header, {values}, decimals, agent, error, [](size_t) { return std::string("--row"); });
}
