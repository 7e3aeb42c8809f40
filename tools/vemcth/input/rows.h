// The rows a command checks, handed to the stand-in agent one at a time.
// From a CSV table: a header of column names, each optionally typed NAME:int,
// NAME:dec or NAME:text, then one row per line with the usual quoting; a
// UTF-8 byte-order mark is dropped. The file is read twice: the first pass
// types the columns by the one rule (kTypingRule) and refuses what cannot be
// used, naming its line, before any report begins; the second hands out the
// rows (a report that shows nothing until the rows end may read them once:
// WantOneReading). Rows given in memory (--row, a test file) are typed and checked by
// the same rule. Memory holds the columns' tallies and one row, whatever the
// number of rows. A column whose values are numbers but for a few is refused,
// naming the first odd cell: a typo such as 2O would otherwise turn the
// column to text and every comparison with it.
#ifndef VEMCTH_TOOL_ROWS_H_
#define VEMCTH_TOOL_ROWS_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "input/time_order.h"
#include "table_agent.h"

// How an untyped column gets its type, for --help and README.
extern const char kTypingRule[];

// A header field NAME or NAME:int|dec|text: the name, and in *type the
// declared type, or -1 when the column's type is to be inferred.
std::string ParseHeaderField(const std::string& field, int* type);

class CsvStream;
class Pool;
class RecordReader;
class Typer;
struct TimesSeen;

// What the typing pass tallies of a table's rows, whole enough that the
// tallies of several tables (one fleet's daily exports, read apart) are typed
// as one table of all their rows by the same rule (vemcth columns --merge).
struct ColumnTally {
  std::string name;  // as the header names it, without its type
  int declared = -1;  // a standin::ColumnType, or -1 to infer
  bool integers = true;  // every value so far is an integer
  size_t numbers = 0;    // values that are numbers
  std::string oddWhere, oddValue;  // the first value that is not a number ("FILE:LINE")
  std::string emptyWhere;          // the first empty value ("FILE:LINE"); not among the tallies --merge reads
};
struct Tallies {
  std::string source;               // the table, as messages name it
  std::vector<std::string> header;  // its fields as read
  std::vector<ColumnTally> columns;
  size_t rows = 0;
  std::string misfitWhere, misfitValue;  // the first value that does not fit its declared type
  size_t misfitColumn = 0;
  // Where the reading took what another CSV reader may take otherwise: the
  // first cell with blanks at its ends (only quotes keep them; blanks around
  // an unquoted cell are dropped), and the first record that spans lines
  // (a line break in quotes).
  std::string edgeBlanksWhere, spanningWhere;
};
// "OPTION: SOURCE has no column NAME; did you mean NAME?": the refusal of a
// column an option names that the rows lack, with the closest of `names`.
std::string NoSuchColumn(const std::string& option, const std::string& source, const std::string& column,
                         const std::vector<std::string>& names);

// Appends cell `c` of a row's `texts` ("" past its end) to *key after its
// length: the agent and series keys made of cells, one per distinct cells.
void AppendKeyCell(const std::vector<std::string>& texts, size_t c, std::string* key);

// Empty when `column` may be the name `option` gives a column, else why not:
// it is empty or has blanks at its ends.
std::string ColumnNameFault(const std::string& option, const std::string& column);

// What a reading of the rows hands each row to besides its own work (vemcth
// columns --split): the columns once, as the header names them, then every
// row's fields as read, in file order. Either may refuse, with one line.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool Columns(const std::vector<ColumnTally>& columns, const std::string& source, std::string* error) = 0;
  virtual bool Row(const std::vector<std::string>& fields, std::string* error) = 0;
};

// A block of a file's bytes: a reading of it takes the records that start
// in [from, to) after a line end (or after the header), to -1 meaning the
// file's end. Blocks that meet, one's `to` the next one's `from`, take each
// record once, so that a file may be read in blocks apart.
struct ByteRange {
  off_t from = 0;
  off_t to = -1;
  bool Whole() const { return from == 0 && to < 0; }
};

// Adds the tallies of rows that come after those of *into; false with a
// one-line reason when their headers differ.
bool MergeTallies(const Tallies& more, Tallies* into, std::string* error);

// Where a chunk of a file's rows starts: its first record's offset and
// line, and the number of its first row (1 for the file's first).
struct RowsChunk {
  off_t start;
  size_t line;
  size_t first;
};

// What one thread reads chunks of rows with (Rows::ReadChunk), kept from
// chunk to chunk so that reading allocates nothing per row.
class ChunkReader {
 public:
  ChunkReader();
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

 private:
  friend class Rows;
  std::unique_ptr<CsvStream> stream_;
};

class Rows {
 public:
  // Rows a chunk holds at most.
  static constexpr size_t kChunkRows = 4096;

  Rows();
  ~Rows();
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // Reads `path` (- for standard input, kept for the second reading in a file
  // that has no name, in TMPDIR or /tmp) once to type its columns into `agent`, which then holds no
  // row. False with one line "FILE:LINE: what" in *error. `decimals` names
  // (ignoring case) the columns a condition compares with a decimal literal:
  // an untyped column of integers among them is dec.
  bool OpenFile(const std::string& path, const std::set<std::string>& decimals, standin::TableAgent* agent,
                std::string* error);
  // Reads `path` once and tallies its rows into *tallies without typing
  // them; a table without rows is no fault here. With `time`, the column
  // named so must be one and each of its cells a time. Only the rows of the
  // block `bytes` (its lines still counted from the file's start); false
  // when a record of the block does not end before the next block begins
  // (a line break in quotes, carriage returns alone), which only a reading
  // of the whole file tells apart. Each row tallied goes to `sink` too,
  // when given. False with one line in *error.
  bool TallyFile(const std::string& path, const std::string& time, Tallies* tallies, std::string* error,
                 const ByteRange& bytes = ByteRange(), RowSink* sink = nullptr);
  // Types the columns of the rows `tallies` counts into `agent`, which then
  // holds no row and hands none out. False with the rule's refusal in *error.
  bool OpenTallies(const Tallies& tallies, const std::set<std::string>& decimals, standin::TableAgent* agent,
                   std::string* error);
  // Rows held in memory, typed alike; `where(i)` names row i, or the header for (size_t)-1.
  bool Fill(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
            const std::set<std::string>& decimals, standin::TableAgent* agent, std::string* error,
            const std::function<std::string(size_t)>& where);

  // From the first row (again). False with *error when the file cannot be read again.
  bool Rewind(std::string* error);
  // Makes the next row the agent's one row. False at the end, or with *error
  // set when the file changed or cannot be read since it was typed.
  bool Next(std::string* error);
  // The next row's texts into *texts, leaving the agent as it is: for rows
  // handed to workers. False at the end, or with *error set.
  bool NextTexts(std::vector<std::string>* texts, std::string* error);
  // Makes the texts in *handed the agent's one row, numbered `number`: for a
  // worker that is handed its rows. *handed gets the storage of the row
  // before, for the next. False with *error when a cell does not fit.
  bool Put(standin::TableAgent* agent, std::vector<std::string>* handed, size_t number, std::string* error);
  // The number of chunks of kChunkRows rows (with one reading, the first
  // rows and then ranges of the file: OneReadingInRanges) that can be read
  // apart, on several threads at once (ReadChunk); 0 when the rows cannot be so read:
  // rows in memory, rows in time order through an index, or line ends (a
  // carriage return alone) that do not tell where each record ends.
  size_t Chunks() const { return chunks_.size(); }
  // The texts of chunk `k`'s rows into the first *count of *texts (grown
  // where a chunk of one reading holds more). Safe on several threads at
  // once, each with a reader of its own over the file's descriptor. False
  // with *error when the chunk is not as the typing reading found it.
  bool ReadChunk(size_t k, ChunkReader* reader, std::vector<std::vector<std::string>>* texts, size_t* count,
                 std::string* error);
  // After a pass, or as much of one as a command needs (the chunks of one,
  // the rows up to one explained): false with *error when the file changed
  // since it was opened.
  bool AsOpened(std::string* error);
  // Says what the process does now, for a message that storage ran out.
  void Checking() const;
  // Before OpenFile: with a pool of more than one thread, its typing reading
  // of a file of more than kParallelBytes is shared out among the threads,
  // each a byte range starting after a line end, and their tallies added up
  // in file order; where the ranges do not prove to be one reading (a range
  // began inside a quoted line break, or met what the reading refuses), the
  // one reading is made instead, and says what it refuses.
  void UsePool(Pool* pool) { pool_ = pool; }
  static constexpr off_t kParallelBytes = off_t(1) << 20;
  // Before OpenFile: for a report that shows nothing until its rows have
  // ended, the rows may be read once. OpenFile then types the columns by
  // their first kFirstRows rows (when those alone type them without refusal,
  // their cells fit in kFirstBytes and the file has more), and the rest are
  // tallied as they are handed out;
  // after the last, ConfirmOneReading says whether the whole file types the
  // columns alike. Where it does not, what was checked is void and the
  // command reads the rows twice as every other does. With WantTime and no
  // pool, the first rows' times must come in order too, and the rest are
  // read as they are handed out: one that is no time or goes back voids
  // the reading.
  void WantOneReading() { oneReading_ = true; }
  static constexpr size_t kFirstRows = 4096;
  static constexpr size_t kFirstBytes = size_t(4) << 20;  // of their cells, held in memory
  // Whether the rows are being read once.
  bool ReadingOnce() const { return once_ != nullptr; }
  // After the last row of one reading: true when the whole file types the
  // columns as they were typed; else false, with the typing's refusal in
  // *error, or with *error empty when the columns type otherwise and the
  // rows must be read again. True at once when the rows were read twice.
  bool ConfirmOneReading(std::string* error);
  // Before OpenFile: its typing reading also reads every cell of the column
  // `time` names as a time (times.h) and sees whether the file holds them in
  // order; OpenFile is then false with "FILE:LINE: value 'X' in column NAME
  // is not a time ..." at the first that is not, or with did you mean when
  // no column is so named.
  void WantTime(const std::string& time) { time_name_ = time; }
  // From now on the rows come in time order by column `column` (`name` in
  // messages), rows of one time in file order: as the file holds them when
  // it holds them so, else through an index of the rows by time made by one
  // more reading and kept in sorted runs, in memory up to 32 MB and past that
  // in a file that has no name (TimeOrder). A file's rows must have been
  // read with WantTime. Rows in memory are checked and ordered here, false
  // with the same message naming the row.
  bool OrderByTime(size_t column, const std::string& name, std::string* error);
  // The sample time of the row the agent holds (microseconds since the epoch), with OrderByTime.
  int64_t time() const { return time_; }
  // The texts of the row the agent holds, as read.
  const std::vector<std::string>& texts() const { return texts_; }
  size_t count() const { return count_; }    // rows in all
  // Whether column `c` holds more than one value among the rows.
  bool Varies(size_t c) const { return c < varying_.size() && varying_[c]; }
  // With a time column, after OrderByTime: its greatest time; INT64_MIN without rows.
  // While the rows are read once, the greatest of those read so far.
  int64_t LatestTime() const { return latestTime_; }
  // Where column `c`'s first empty value is ("FILE:LINE", or "FILE" where the
  // line is not known), or "" when it has none.
  std::string EmptyAt(size_t c) const { return c < empties_.size() ? empties_[c] : std::string(); }
  size_t number() const { return number_; }  // of the row the agent holds, 1 for the first

 private:
  bool Spool(std::string* error);
  // Opens `path` (or the spool of -) and reads its header; false with *error.
  bool OpenHeader(const std::string& path, CsvStream* stream, std::vector<std::string>* header, size_t* headerLine,
                  std::string* error);
  // Opens `stream` on the rows' file or on the spool, from its start.
  bool OpenStream(CsvStream* stream, std::string* error);
  // False with "changed while it was read" when the file is no longer as it
  // was opened. A file grown since is said at the line where the first
  // reading ended, `fromEndLine`, unless that reading is the one that just
  // ended: it may have read some of what was added.
  bool Unchanged(std::string* error, bool fromEndLine = true);
  bool Read(bool toAgent, std::string* error);
  // OpenFile's start of one reading, its first rows tallied in *typer from
  // *stream: *started when they type the columns into the agent; else the
  // typing reading goes on from where they end. False with a refusal.
  bool StartOneReading(std::unique_ptr<CsvStream>* stream, Typer* typer, const std::set<std::string>& decimals,
                       const std::string& headerWhere, TimesSeen* times, bool* started, std::string* error);
  // Read's part in one reading: the first rows from memory, then from the
  // stream, each tallied as it is handed out.
  bool ReadOnce(bool toAgent, std::string* error);
  // With a pool, one reading goes on in chunks: the first rows held, then
  // ranges of the file of about kRangeBytes, each starting after a line end,
  // which the pool's threads read apart (ReadRangeOnce), each range's rows
  // tallied on its own, the tallies added up in file order by
  // ConfirmOneReading. The rows' numbers are known only in order: a chunk's
  // first is the count of the rows before it.
  void OneReadingInRanges(const std::vector<std::string>& header);
  // ReadChunk's part in it; false with *error where a range does not begin
  // where a record of the range before it ends, or its rows are refused
  // (the command then reads the rows twice, and says what that says).
  bool ReadRangeOnce(size_t k, ChunkReader* reader, std::vector<std::vector<std::string>>* texts, size_t* count,
                     std::string* error);
  static constexpr off_t kRangeBytes = off_t(64) << 10;
  // The typing reading of the rows after the header, which ends at `start`,
  // shared out among the pool's threads into *typer; false when it could
  // not be, and the one reading must be made.
  bool ParallelTyping(off_t start, const std::vector<std::string>& header, Typer* typer);

  standin::TableAgent* agent_ = nullptr;
  std::string path_;     // empty for rows in memory
  std::string name_;     // what messages call the file
  int file_ = -1;        // the rows' file, or the nameless copy of standard input: both readings go through it
  struct stat opened_ {};  // the file as it was opened: every reading must find it so
  size_t endLine_ = 0;     // where the first reading ended
  std::unique_ptr<CsvStream> stream_;
  std::vector<std::vector<std::string>> memory_;
  size_t count_ = 0;
  size_t number_ = 0;
  std::vector<bool> varying_;  // per column
  std::vector<std::string> empties_;  // per column: EmptyAt's
  std::vector<std::string> texts_;
  std::vector<std::string> read_;  // the row being read, its storage kept from row to row
  size_t handed_ = 0;              // rows handed out since the rewind
  int timeColumn_ = -1;            // with OrderByTime
  std::string time_name_;          // WantTime's
  bool timesOrdered_ = true;       // what the typing reading saw of the times
  int64_t latestTime_ = INT64_MIN;  // and the greatest, in microseconds since the epoch
  int64_t time_ = 0;
  std::unique_ptr<TimeOrder> order_;      // when the file's rows are not in time order
  std::unique_ptr<RecordReader> record_;  // reads them apart, in that order
  std::function<std::string(size_t)> where_;  // names a row in memory
  std::vector<size_t> memoryOrder_;           // rows in memory, in time order
  std::vector<int64_t> times_;                // and their times
  std::vector<RowsChunk> chunks_;             // of the file's rows, as the typing reading found them
  Pool* pool_ = nullptr;                      // UsePool's
  bool oneReading_ = false;                   // WantOneReading's
  struct Once;                                // what one reading keeps until it is confirmed
  std::unique_ptr<Once> once_;
};

// One row given as COL=VALUE,COL=VALUE...
bool ReadRowArgument(const std::string& text, const std::set<std::string>& decimals, standin::TableAgent* agent,
                     Rows* rows, std::string* error);

// What a pass over the rows returns when it read them once and the one
// reading's typing proved wrong, or the pass failed before that was known:
// it runs again reading the rows twice, so that what it says is what the two
// readings say.
const int kReadTwice = -1;
// Runs `pass`, first letting it read the rows once (its argument says
// whether it may; Rows::WantOneReading), and again with two readings when it
// returns kReadTwice: the one place that fallback is decided. A pass writes
// nothing before it knows its reading holds.
int ReadOnceOrTwice(const std::function<int(bool mayReadOnce)>& pass);

#endif  // VEMCTH_TOOL_ROWS_H_
