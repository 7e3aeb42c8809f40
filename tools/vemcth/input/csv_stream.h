// The records of a CSV table as the rows' readings take them (rows.cpp and
// its parts): one at a time, from a descriptor read with pread at the
// stream's own offset, each record's place in the file and line kept. Only
// the rows' reading includes it.
#ifndef VEMCTH_TOOL_CSV_STREAM_H_
#define VEMCTH_TOOL_CSV_STREAM_H_

#include <csv.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/progress.h"
#include "base/shown.h"

// What the scan of a line without quotes stops at: a comma, or what only the parser reads.
struct CsvStops {
  bool at[256];
  constexpr CsvStops() : at() {
    for (unsigned char stop : {',', '"', '\r'}) at[stop] = true;
  }
};
inline constexpr CsvStops kCsvStops{};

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
      lineSoFar_ += end - start;
      lastLine_ = line_;
      chunkEnd_ = offset_ - count + static_cast<off_t>(end);
      // Most lines hold no quote, or quotes only around whole fields: split
      // where no record is begun, as the parser would.
      if (newline != nullptr && parser_.pstate == kNoRecordBegun && PlainLine(buffer_ + start, newline)) {
        ++line_;
        lineSoFar_ = 0;
        start = end;
        continue;
      }
      // The parser grows a field a block at a time: blocks as long as the line so far keep any field linear.
      csv_set_blk_size(&parser_, lineSoFar_ > 128 ? lineSoFar_ : 128);
      size_t recordsBefore = recordsDone_;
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

  // libcsv's state between records (ROW_NOT_BEGUN): what its struct shows of where it is.
  static constexpr int kNoRecordBegun = 0;

  // Takes the line [begin, newline) as its record when it holds no carriage
  // return but one before the line feed, and no quote but around whole
  // fields that hold none: its fields split at commas, blanks at the ends of
  // those without quotes dropped, and a line of blanks no record, as the
  // parser reads such a line. False, having taken nothing, for a line the
  // parser must read.
  bool PlainLine(const char* begin, const char* newline) {
    const char* end = newline > begin && newline[-1] == '\r' ? newline - 1 : newline;
    const char* at = begin;
    while (at != end && IsBlank(*at)) ++at;
    if (at == end) {  // no record, nor a part of the next one: that starts after it
      recordStart_ = chunkEnd_;
      return true;
    }
    Record& record = Current();
    size_t count = 0;
    for (const char* field = begin;; ++at) {
      const char* first = field;
      const char* last;
      if (at == field && at != end && *at == '"') {
        // A field wholly in quotes that holds no quote: its bytes between them, blanks kept.
        const char* close = static_cast<const char*>(memchr(at + 1, '"', static_cast<size_t>(end - at - 1)));
        if (close == nullptr || (close + 1 != end && close[1] != ',')) return false;
        first = at + 1;
        last = close;
        at = close + 1;
        if (edgeBlanksLine_ == 0 && last != first && (IsBlank(*first) || IsBlank(last[-1]))) edgeBlanksLine_ = line_;
      } else {
        while (at != end && !kCsvStops.at[static_cast<unsigned char>(*at)]) ++at;
        if (at != end && *at != ',') return false;
        last = at;
        while (first != last && IsBlank(*first)) ++first;
        while (last != first && IsBlank(last[-1])) --last;
      }
      if (count < record.fields.size()) {
        std::string& kept = record.fields[count];
        kept.clear();  // then append: cheaper than assign, which allows for overlapping bytes
        kept.append(first, static_cast<size_t>(last - first));
      } else {
        record.fields.emplace_back(first, static_cast<size_t>(last - first));
      }
      ++count;
      if (at == end) break;
      field = at + 1;
    }
    record.count = count;
    record.line = line_;
    record.start = recordStart_;
    record.end = recordStart_ = chunkEnd_;
    ++ready_;
    ++recordsDone_;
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

#endif  // VEMCTH_TOOL_CSV_STREAM_H_
