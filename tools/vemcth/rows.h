// Rows for the stand-in agent, from a CSV table: a header of column names,
// each optionally typed NAME:int, NAME:dec or NAME:text, then one row per
// line with the usual quoting. An untyped column is int when every value is
// an integer, dec when every value is a number, text otherwise.
#ifndef VEMCTH_TOOL_ROWS_H_
#define VEMCTH_TOOL_ROWS_H_

#include <functional>
#include <string>
#include <vector>

#include "table_agent.h"

// A header field NAME or NAME:int|dec|text: the name, and in *type the
// declared type, or -1 when the column's type is to be inferred.
std::string ParseHeaderField(const std::string& field, int* type);

// Fills `agent` from a header (NAME or NAME:int|dec|text) and rows of texts.
// False with "WHERE: what" in *error; `where(i)` names row i, or the header
// for (size_t)-1.
bool FillTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
               standin::TableAgent* agent, std::string* error, const std::function<std::string(size_t)>& where);

// Reads `path` into `agent`. False with one line "FILE:LINE: what" in *error.
bool ReadRows(const std::string& path, standin::TableAgent* agent, std::string* error);

// One row given as COL=VALUE,COL=VALUE... builds a one-row table.
bool ReadRowArgument(const std::string& text, standin::TableAgent* agent, std::string* error);

#endif  // VEMCTH_TOOL_ROWS_H_
