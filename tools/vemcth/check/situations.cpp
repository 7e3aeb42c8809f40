/*
 * Turns command-line situation texts into name and condition pairs, and infers column types from
 * the literals in a condition. Parsing stops at the first bad text and reports through an error
 * string, while the type scan is a lenient left-to-right pass that reports nothing.
 * AddConditionColumns feeds that scan's result into an agent's columns.
 */
#include "check/situations.h"

#include <ctype.h>

bool ParseSituation(const std::string& text, SituationArgument* out, std::string* error) {
  size_t colon = text.find(':');
  auto trim = [](const std::string& s) {
    size_t first = s.find_first_not_of(" \t");
    size_t last = s.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  };
  // The npos test must come first: colon + 1 would otherwise wrap to 0. Given "late: t > '10:30'",
  // the name is "late" and later colons stay in the condition.
  if (colon == std::string::npos || trim(text.substr(0, colon)).empty() || trim(text.substr(colon + 1)).empty()) {
    *error = "--situation: expected 'NAME: EXPR', got '" + text + "'";
    return false;
  }
  out->name = trim(text.substr(0, colon));
  out->condition = trim(text.substr(colon + 1));
  out->text = text;
  return true;
}

bool ParseSituations(const std::vector<std::string>& texts, std::vector<SituationArgument>* out, std::string* error) {
  out->clear();
  for (const std::string& text : texts) {
    SituationArgument argument;
    // On failure, *out keeps the situations parsed before the bad one.
    if (!ParseSituation(text, &argument, error)) return false;
    out->push_back(argument);
  }
  return true;
}

std::vector<std::pair<std::string, standin::ColumnType>> LiteralTypes(const std::string& condition) {
  std::vector<std::pair<std::string, standin::ColumnType>> types;
  size_t i = 0;
  const size_t n = condition.size();
  auto skip = [&] {
    while (i < n && (condition[i] == ' ' || condition[i] == '\t')) ++i;
  };
  while (i < n) {
    skip();
    size_t start = i;
    while (i < n && (isalnum(static_cast<unsigned char>(condition[i])) || condition[i] == '_')) ++i;
    std::string column = condition.substr(start, i - start);
    skip();
    while (i < n && (condition[i] == '<' || condition[i] == '>' || condition[i] == '=' || condition[i] == '!')) ++i;
    skip();
    standin::ColumnType type = standin::ColumnType::kText;
    if (i < n && (condition[i] == '\'' || condition[i] == '"')) {
      size_t close = condition.find(condition[i], i + 1);
      // An unclosed quote takes the rest of the condition, which ends the scan.
      i = close == std::string::npos ? n : close + 1;
    } else {
      size_t begin = i;
      while (i < n && condition[i] != ' ' && condition[i] != '\t') ++i;
      std::string value = condition.substr(begin, i - begin);
      // Integer is tried before decimal, so a value that converts as both is typed kInteger; one
      // that converts as neither stays kText.
      if (standin::Converts(standin::ColumnType::kInteger, value.data(), value.size())) {
        type = standin::ColumnType::kInteger;
      } else if (standin::Converts(standin::ColumnType::kDecimal, value.data(), value.size())) {
        type = standin::ColumnType::kDecimal;
      }
    }
    if (!column.empty()) types.emplace_back(column, type);
    skip();
    if (i + 3 <= n && (condition.compare(i, 3, "AND") == 0 || condition.compare(i, 3, "and") == 0)) i += 3;
    if (i == start) ++i;  // nothing understood here; the compiler will say what is wrong
  }
  return types;
}

void AddConditionColumns(const std::string& condition, standin::TableAgent* agent) {
  for (const auto& literal : LiteralTypes(condition)) {
    // Existing columns keep their type, and for a repeated name the first literal decides: "x > 1
    // AND x < 2.5" adds x as kInteger.
    if (agent->FindColumn(literal.first.c_str()) < 0) agent->AddColumn(literal.first, literal.second);
  }
}
