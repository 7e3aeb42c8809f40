// Situations given on the command line as 'NAME: EXPR'.
#ifndef VEMCTH_TOOL_SITUATIONS_H_
#define VEMCTH_TOOL_SITUATIONS_H_

#include <string>
#include <utility>
#include <vector>

#include "table_agent.h"

struct SituationArgument {
  std::string name;
  std::string condition;
  std::string text;  // as given
};

// Splits 'NAME: EXPR' at its first colon. False with a reason for text it cannot use.
bool ParseSituation(const std::string& text, SituationArgument* out, std::string* error);
// Parses every --situation once. False with the reason for the first it cannot use.
bool ParseSituations(const std::vector<std::string>& texts, std::vector<SituationArgument>* out, std::string* error);

// Each column a condition compares, typed by the value it is compared with
// (quoted: text, integer: int, other numbers: dec).
std::vector<std::pair<std::string, standin::ColumnType>> LiteralTypes(const std::string& condition);

// Adds to `agent` the columns a condition compares, typed by the values it
// compares them with (quoted: text, integer: int, other numbers: dec), for
// checking a file when no rows are given.
void AddConditionColumns(const std::string& condition, standin::TableAgent* agent);

#endif  // VEMCTH_TOOL_SITUATIONS_H_
