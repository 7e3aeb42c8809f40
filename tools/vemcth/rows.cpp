#include "rows.h"

#include <csv.h>
#include <stdio.h>
#include <string.h>

#include <sstream>

#include "files.h"
#include "vem32.h"

namespace {

struct CsvRecords {
  std::vector<std::vector<std::string>> records;
  std::vector<size_t> lines;  // line on which each record starts
  std::vector<std::string> current;
  size_t line = 1;  // line being fed to the parser
  size_t currentLine = 0;
};

void OnField(void* field, size_t length, void* data) {
  auto* csv = static_cast<CsvRecords*>(data);
  if (csv->current.empty()) csv->currentLine = csv->line;
  csv->current.emplace_back(static_cast<const char*>(field), length);
}

void OnRecord(int, void* data) {
  auto* csv = static_cast<CsvRecords*>(data);
  csv->records.push_back(std::move(csv->current));
  csv->lines.push_back(csv->currentLine);
  csv->current.clear();
}

bool Fits(standin::ColumnType type, const std::string& text) {
  standin::Value value;
  return standin::ParseValue(type, text.data(), text.size(), &value) == 0;
}

}  // namespace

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

bool FillTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
               const std::set<std::string>& decimals, standin::TableAgent* agent, std::string* error,
               const std::function<std::string(size_t)>& where) {
  std::vector<std::string> names;
  std::vector<int> types;  // -1: infer
  for (const std::string& field : header) {
    int type;
    names.push_back(ParseHeaderField(field, &type));
    types.push_back(type);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != names.size()) {
      *error = where(r) + ": row has " + std::to_string(rows[r].size()) + " values, the header " +
               std::to_string(names.size()) + " columns";
      return false;
    }
  }
  for (size_t c = 0; c < names.size(); ++c) {
    standin::ColumnType type = static_cast<standin::ColumnType>(types[c]);
    if (types[c] < 0) {
      bool integers = !rows.empty();
      size_t numbers = 0;
      size_t firstOdd = rows.size();
      for (size_t r = 0; r < rows.size(); ++r) {
        integers = integers && Fits(standin::ColumnType::kInteger, rows[r][c]);
        if (Fits(standin::ColumnType::kDecimal, rows[r][c])) {
          ++numbers;
        } else if (firstOdd == rows.size()) {
          firstOdd = r;
        }
      }
      size_t odd = rows.size() - numbers;
      if (odd > 0 && numbers > odd) {
        *error = where(firstOdd) + ": value '" + rows[firstOdd][c] + "' in column " + names[c] + " is not a number, though " +
                 std::to_string(numbers) + " of its " + std::to_string(rows.size()) +
                 " values are; correct it, or type the column " + names[c] + ":text in the header";
        return false;
      }
      bool decimal = false;
      for (const std::string& d : decimals) decimal = decimal || ZOV_CaseCompare(d.c_str(), names[c].c_str()) == 0;
      type = integers && !decimal           ? standin::ColumnType::kInteger
             : !rows.empty() && odd == 0    ? standin::ColumnType::kDecimal
                                            : standin::ColumnType::kText;
    }
    if (!agent->AddColumn(names[c], type)) {
      *error = where(static_cast<size_t>(-1)) + ": column name '" + names[c] + "' is empty or given twice";
      return false;
    }
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    size_t bad = 0;
    if (agent->AddRow(rows[r], &bad) != 0) {
      *error = where(r) + ": value '" + rows[r][bad] + "' does not fit column " + names[bad] + " (" +
               standin::ColumnTypeName(agent->columns()[bad].type) + ")";
      return false;
    }
  }
  return true;
}

bool ReadRows(const std::string& path, const std::set<std::string>& decimals, standin::TableAgent* agent,
              std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, &text, error)) {
    *error = path + ": cannot open: " + *error;
    return false;
  }
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a byte-order mark is no part of the first name
  struct csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
    *error = path + ": out of memory";
    return false;
  }
  CsvRecords csv;
  int status = CSV_SUCCESS;
  // Fed a line at a time, so that every record knows the line it starts on.
  for (size_t start = 0; start < text.size() && status == CSV_SUCCESS; ++csv.line) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    // The parser grows a field by a fixed block at a time: one block as long
    // as the line keeps a field of any length linear.
    csv_set_blk_size(&parser, end - start + 1 > 128 ? end - start + 1 : 128);
    if (csv_parse(&parser, text.data() + start, end - start, OnField, OnRecord, &csv) != end - start) {
      status = csv_error(&parser);
    }
    start = end;
  }
  if (status == CSV_SUCCESS && csv_fini(&parser, OnField, OnRecord, &csv) != 0) status = csv_error(&parser);
  csv_free(&parser);
  if (status != CSV_SUCCESS) {
    size_t line = csv.current.empty() ? csv.line - 1 : csv.currentLine;
    *error = path + ":" + std::to_string(line) + ": malformed CSV (" +
             (status == CSV_EPARSE ? "unterminated or stray quote" : csv_strerror(status)) + ")";
    return false;
  }
  if (csv.records.empty()) {
    *error = path + ":1: no header line";
    return false;
  }
  std::vector<std::string> header = csv.records.front();
  csv.records.erase(csv.records.begin());
  return FillTable(header, csv.records, decimals, agent, error, [&](size_t row) {
    size_t line = row == static_cast<size_t>(-1) ? csv.lines.front() : csv.lines[row + 1];
    return path + ":" + std::to_string(line);
  });
}

bool ReadRowArgument(const std::string& text, const std::set<std::string>& decimals, standin::TableAgent* agent,
                     std::string* error) {
  std::vector<std::string> header;
  std::vector<std::string> values;
  std::stringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    size_t equals = item.find('=');
    if (equals == std::string::npos) {
      *error = "--row: expected COL=VALUE, got '" + item + "'";
      return false;
    }
    header.push_back(item.substr(0, equals));
    values.push_back(item.substr(equals + 1));
  }
  return FillTable(header, {values}, decimals, agent, error, [](size_t) { return std::string("--row"); });
}
