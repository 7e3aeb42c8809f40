// explain's --row COL=VALUE,...: one row in memory, typed by the same rule as a table's.
#include <ctype.h>

#include <sstream>

#include "base/shown.h"
#include "input/rows.h"

// Cuts the text at commas and each piece at its first '=' into a header and one row of equal
// length, which Rows::Fill types; a malformed piece is refused before the agent is touched.
bool ReadRowArgument(const std::string& text, const std::set<std::string>& decimals, standin::TableAgent* agent,
                     Rows* rows, std::string* error) {
  std::vector<std::string> header;
  std::vector<std::string> values;
  std::stringstream items(text);
  // Quotes mean nothing here, so no value can hold a comma; a trailing comma adds no item.
  for (std::string item; std::getline(items, item, ',');) {
    size_t equals = item.find('=');
    if (equals == std::string::npos) {
      *error = "--row: expected COL=VALUE, got '" + Shown(item) + "'";
      return false;
    }
    std::string name = item.substr(0, equals);
    if (!name.empty() && (isspace(static_cast<unsigned char>(name.front())) ||
                          isspace(static_cast<unsigned char>(name.back())))) {
      *error = "--row: column name '" + Shown(name) + "' has blanks at its ends; write COL=VALUE,COL=VALUE with no "
               "blank after a comma";
      return false;
    }
    header.push_back(name);
    // A later '=' stays in the value: n:text=a=b gives n:text and a=b.
    values.push_back(item.substr(equals + 1));
  }
  // Header and row are both called --row in messages.
  return rows->Fill(header, {values}, decimals, agent, error, [](size_t) { return std::string("--row"); });
}
