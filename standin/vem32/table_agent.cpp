// The stand-in agent's table and the typed values of its cells.
#include "table_agent.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <system_error>

muzov::~muzov() = default;

const char* ZOV_ColumnTypeName(ZOV_ColumnType type) {
  switch (type) {
    case ZOV_ColumnType::kInteger: return "int";
    case ZOV_ColumnType::kDecimal: return "dec";
    case ZOV_ColumnType::kText: return "text";
  }
  return "?";
}

int ZOV_ParseValue(ZOV_ColumnType type, const char* text, size_t length, ZOV_Value* out) {
  if (text == nullptr || out == nullptr) return ZOV_STATUS_BAD_VALUE;
  out->type = type;
  const char* end = text + length;
  if (type == ZOV_ColumnType::kText) {
    out->text.assign(text, length);
    return 0;
  }
  const char* begin = text;
  if (begin != end && *begin == '+') ++begin;  // from_chars takes only '-'
  if (begin == end || (begin != text && *begin == '-')) return ZOV_STATUS_BAD_VALUE;
  std::from_chars_result result;
  if (type == ZOV_ColumnType::kInteger) {
    result = std::from_chars(begin, end, out->integer);
  } else {
    result = std::from_chars(begin, end, out->decimal, std::chars_format::general);
    if (result.ec == std::errc() && !isfinite(out->decimal)) return ZOV_STATUS_BAD_VALUE;
  }
  if (result.ec == std::errc::result_out_of_range) return ZOV_STATUS_OUT_OF_RANGE;
  if (result.ec != std::errc() || result.ptr != end) return ZOV_STATUS_BAD_VALUE;
  return 0;
}

std::string ZOV_FormatValue(const ZOV_Value& value) {
  char buffer[64];
  switch (value.type) {
    case ZOV_ColumnType::kInteger:
      snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value.integer));
      return buffer;
    case ZOV_ColumnType::kDecimal: {
      std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value.decimal);
      return std::string(buffer, result.ptr);
    }
    case ZOV_ColumnType::kText: return value.text;
  }
  return std::string();
}

int ZOV_CompareValues(const ZOV_Value& a, const ZOV_Value& b) {
  switch (a.type) {
    case ZOV_ColumnType::kInteger: return (a.integer > b.integer) - (a.integer < b.integer);
    case ZOV_ColumnType::kDecimal: return (a.decimal > b.decimal) - (a.decimal < b.decimal);
    case ZOV_ColumnType::kText: return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
  }
  return 0;
}

TableAgent::~TableAgent() = default;

bool TableAgent::AddColumn(const std::string& name, ZOV_ColumnType type) {
  if (name.empty() || FindColumn(name.c_str()) >= 0) return false;
  columns_.push_back(Column{name, type});
  return true;
}

int TableAgent::FindColumn(const char* name) const {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (ZOV_CaseCompare(columns_[i].name.c_str(), name) == 0) return static_cast<int>(i);
  }
  return -1;
}

int TableAgent::AddRow(const std::vector<std::string>& texts, size_t* badColumn) {
  std::vector<ZOV_Value> cells(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string& text = i < texts.size() ? texts[i] : std::string();
    int status = ZOV_ParseValue(columns_[i].type, text.data(), text.size(), &cells[i]);
    if (status != 0) {
      if (badColumn != nullptr) *badColumn = i;
      return status;
    }
  }
  rows_.push_back(std::move(cells));
  return 0;
}

int TableAgent::MatchColumnValue(void* row, char* column, int op, char* value) {
  if (row == nullptr || value == nullptr || op != ZOV_MATCH_EQUAL) return 0;
  int index = FindColumn(column);
  if (index < 0) return 0;
  const ZOV_Value& cell = Cell(row, static_cast<size_t>(index));
  size_t length = strlen(value);
  if (cell.type == ZOV_ColumnType::kText) {
    return cell.text.size() == length && memcmp(cell.text.data(), value, length) == 0;
  }
  ZOV_Value wanted;
  if (ZOV_ParseValue(cell.type, value, length, &wanted) != 0) return 0;
  return ZOV_CompareValues(cell, wanted) == 0;
}
