#include "rows.h"

#include <csv.h>
#include <stdio.h>
#include <string.h>

#include <sstream>

#include "files.h"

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
               standin::TableAgent* agent, std::string* error, const std::function<std::string(size_t)>& where) {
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
      bool numbers = !rows.empty();
      for (const auto& row : rows) {
        integers = integers && Fits(standin::ColumnType::kInteger, row[c]);
        numbers = numbers && Fits(standin::ColumnType::kDecimal, row[c]);
      }
      type = integers ? standin::ColumnType::kInteger : numbers ? standin::ColumnType::kDecimal : standin::ColumnType::kText;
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

bool ReadRows(const std::string& path, standin::TableAgent* agent, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, &text, error)) {
    *error = path + ": cannot open: " + *error;
    return false;
  }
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
  return FillTable(header, csv.records, agent, error, [&](size_t row) {
    size_t line = row == static_cast<size_t>(-1) ? csv.lines.front() : csv.lines[row + 1];
    return path + ":" + std::to_string(line);
  });
}

bool ReadRowArgument(const std::string& text, standin::TableAgent* agent, std::string* error) {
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
  return FillTable(header, {values}, agent, error, [](size_t) { return std::string("--row"); });
}
