// Rows for the stand-in agent, from a CSV table: a header of column names,
// each optionally typed NAME:int, NAME:dec or NAME:text, then one row per
// line with the usual quoting; a UTF-8 byte-order mark is dropped. One typing
// rule serves every command (kTypingRule). A column whose values are numbers
// but for a few is refused, naming the first odd cell: a typo such as 2O
// would otherwise turn the column to text and every comparison with it.
#ifndef VEMCTH_TOOL_ROWS_H_
#define VEMCTH_TOOL_ROWS_H_

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "table_agent.h"

// How an untyped column gets its type, for --help and README.
extern const char kTypingRule[];

// A header field NAME or NAME:int|dec|text: the name, and in *type the
// declared type, or -1 when the column's type is to be inferred.
std::string ParseHeaderField(const std::string& field, int* type);

// Fills `agent` from a header (NAME or NAME:int|dec|text) and rows of texts.
// False with "WHERE: what" in *error; `where(i)` names row i, or the header
// for (size_t)-1.
// `decimals` names (ignoring case) the columns a condition compares with a
// decimal literal: an untyped column of integers among them is dec.
bool FillTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
               const std::set<std::string>& decimals, standin::TableAgent* agent, std::string* error,
               const std::function<std::string(size_t)>& where);

// Reads `path` into `agent`. False with one line "FILE:LINE: what" in *error.
bool ReadRows(const std::string& path, const std::set<std::string>& decimals, standin::TableAgent* agent,
              std::string* error);

// One row given as COL=VALUE,COL=VALUE... builds a one-row table.
bool ReadRowArgument(const std::string& text, const std::set<std::string>& decimals, standin::TableAgent* agent,
                     std::string* error);

#endif  // VEMCTH_TOOL_ROWS_H_
