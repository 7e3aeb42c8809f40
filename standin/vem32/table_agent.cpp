// The stand-in agent's table and the typed values of its cells.
#include "table_agent.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <system_error>

muzov::~muzov() = default;

const char* standin::ColumnTypeName(standin::ColumnType type) {
  switch (type) {
    case standin::ColumnType::kInteger: return "int";
    case standin::ColumnType::kDecimal: return "dec";
    case standin::ColumnType::kText: return "text";
  }
  return "?";
}

int standin::ParseValue(standin::ColumnType type, const char* text, size_t length, standin::Value* out) {
  if (text == nullptr || out == nullptr) return standin::kStatusBadValue;
  out->type = type;
  const char* end = text + length;
  if (type == standin::ColumnType::kText) {
    out->text.assign(text, length);
    return 0;
  }
  const char* begin = text;
  if (begin != end && *begin == '+') ++begin;  // from_chars takes only '-'
  if (begin == end || (begin != text && *begin == '-')) return standin::kStatusBadValue;
  std::from_chars_result result;
  if (type == standin::ColumnType::kInteger) {
    result = std::from_chars(begin, end, out->integer);
  } else {
    result = std::from_chars(begin, end, out->decimal, std::chars_format::general);
    if (result.ec == std::errc() && !isfinite(out->decimal)) return standin::kStatusBadValue;
  }
  if (result.ec == std::errc::result_out_of_range) return standin::kStatusOutOfRange;
  if (result.ec != std::errc() || result.ptr != end) return standin::kStatusBadValue;
  return 0;
}

std::string standin::FormatValue(const standin::Value& value) {
  char buffer[64];
  switch (value.type) {
    case standin::ColumnType::kInteger:
      snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value.integer));
      return buffer;
    case standin::ColumnType::kDecimal: {
      std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value.decimal);
      return std::string(buffer, result.ptr);
    }
    case standin::ColumnType::kText: return value.text;
  }
  return std::string();
}

int standin::CompareValues(const standin::Value& a, const standin::Value& b) {
  switch (a.type) {
    case standin::ColumnType::kInteger: return (a.integer > b.integer) - (a.integer < b.integer);
    case standin::ColumnType::kDecimal: return (a.decimal > b.decimal) - (a.decimal < b.decimal);
    case standin::ColumnType::kText: return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
  }
  return 0;
}

standin::TableAgent::~TableAgent() = default;

size_t standin::TableAgent::FoldedHash::operator()(const std::string& name) const {
  size_t hash = 14695981039346656037ull;  // FNV-1a over the upper-cased bytes
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    hash *= 1099511628211ull;
  }
  return hash;
}

bool standin::TableAgent::FoldedEqual::operator()(const std::string& a, const std::string& b) const {
  return a.size() == b.size() && ZOV_CaseCompare(a.c_str(), b.c_str()) == 0;
}

bool standin::TableAgent::AddColumn(const std::string& name, standin::ColumnType type) {
  if (name.empty()) return false;
  if (!byName_.emplace(name, columns_.size()).second) return false;
  columns_.push_back(Column{name, type});
  return true;
}

int standin::TableAgent::FindColumn(const char* name) const {
  if (name == nullptr) return -1;
  auto found = byName_.find(name);
  return found != byName_.end() ? static_cast<int>(found->second) : -1;
}

int standin::TableAgent::AddRow(const std::vector<std::string>& texts, size_t* badColumn) {
  std::vector<standin::Value> cells(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string& text = i < texts.size() ? texts[i] : std::string();
    int status = standin::ParseValue(columns_[i].type, text.data(), text.size(), &cells[i]);
    if (status != 0) {
      if (badColumn != nullptr) *badColumn = i;
      return status;
    }
  }
  rows_.push_back(std::move(cells));
  return 0;
}

int standin::TableAgent::SetOnlyRow(const std::vector<std::string>& texts, size_t* badColumn) {
  rows_.resize(1);
  std::vector<standin::Value>& cells = rows_[0];
  cells.resize(columns_.size());
  static const std::string kNone;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string& text = i < texts.size() ? texts[i] : kNone;
    if (columns_[i].type != standin::ColumnType::kText) cells[i].text.clear();  // as a fresh cell has it
    int status = standin::ParseValue(columns_[i].type, text.data(), text.size(), &cells[i]);
    if (status != 0) {
      if (badColumn != nullptr) *badColumn = i;
      rows_.clear();
      return status;
    }
  }
  return 0;
}

int standin::TableAgent::MatchColumnValue(void* row, char* column, int op, char* value) {
  if (row == nullptr || value == nullptr || op != ZOV_MATCH_EQUAL) return 0;
  int index = FindColumn(column);
  if (index < 0) return 0;
  const standin::Value& cell = Cell(row, static_cast<size_t>(index));
  size_t length = strlen(value);
  if (cell.type == standin::ColumnType::kText) {
    return cell.text.size() == length && memcmp(cell.text.data(), value, length) == 0;
  }
  standin::Value wanted;
  if (standin::ParseValue(cell.type, value, length, &wanted) != 0) return 0;
  return standin::CompareValues(cell, wanted) == 0;
}
