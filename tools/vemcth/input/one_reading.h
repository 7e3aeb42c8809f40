// What one reading of the rows keeps until its typing is confirmed
// (one_reading.cpp): a part of Rows that only the rows' reading includes.
#ifndef VEMCTH_TOOL_ONE_READING_H_
#define VEMCTH_TOOL_ONE_READING_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "input/csv_stream.h"
#include "input/rows.h"
#include "input/typer.h"
#include "input/typing.h"

// One reading's state: the first rows, which typed the columns, the stream
// the rest come from, and the tallies of every row handed out so far.
struct Rows::Once {
  std::vector<std::vector<std::string>> first;
  std::unique_ptr<CsvStream> stream;
  std::unique_ptr<Typer> typer;
  std::set<std::string> decimals;
  std::string headerWhere;
  bool voided = false;  // a row did not fit the columns as typed: the rest are only tallied
  // With a time column: its index, the first rows' times, and what the reading saw of them so far.
  int timeColumn = -1;
  std::vector<int64_t> firstTimes;
  TimesSeen times;
  bool timesVoided = false;  // a time that is none, or out of order, voided the reading
  // Read in chunks (OneReadingInRanges): the header, for each range's typer,
  // and per chunk the tallies of its rows (none for the first rows, whose
  // are in `typer`), added up in file order once the rows end.
  std::vector<std::string> header;
  std::vector<std::unique_ptr<Typer>> chunkTypers;
};

#endif  // VEMCTH_TOOL_ONE_READING_H_
