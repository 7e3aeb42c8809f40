// The one typing rule of the rows' columns (kTypingRule), over rows seen one
// at a time or over tallies; each reading of the rows (rows.cpp, typing.cpp,
// one_reading.cpp) types through it. Only the rows' reading includes it.
#ifndef VEMCTH_TOOL_TYPER_H_
#define VEMCTH_TOOL_TYPER_H_

#include <stddef.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/shown.h"
#include "input/rows.h"
#include "table_agent.h"
#include "vem32.h"

// Whether `text` reads as a value of `type`.
inline bool Fits(standin::ColumnType type, const std::string& text) {
  return standin::Converts(type, text.data(), text.size());
}

// The one typing rule, over rows seen one at a time or over tallies.
class Typer {
 public:
  explicit Typer(const std::vector<std::string>& header) {
    tallies_.header = header;
    for (const std::string& field : header) {
      ColumnTally c;
      c.name = ParseHeaderField(field, &c.declared);
      tallies_.columns.push_back(c);
    }
    first_.resize(header.size());
    varies_.resize(header.size());
  }
  explicit Typer(const Tallies& tallies) : tallies_(tallies) {}

  // Tallies one row, which `where()` names; false with the error of a row of the wrong width.
  template <typename Where>
  bool Add(const std::vector<std::string>& row, const Where& where, std::string* error) {
    std::vector<ColumnTally>& columns = tallies_.columns;
    if (row.size() != columns.size()) {
      *error = where() + ": row has " + std::to_string(row.size()) + " values, the header " +
               std::to_string(columns.size()) + " columns";
      return false;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      ColumnTally& column = columns[c];
      const std::string& text = row[c];
      if (text.empty() && column.emptyWhere.empty()) column.emptyWhere = where();
      if (tallies_.rows == 0) {
        first_[c] = Fingerprint(text);
      } else if (!varies_[c] && Fingerprint(text) != first_[c]) {
        varies_[c] = true;
      }
      if (column.declared >= 0) {
        if (tallies_.misfitWhere.empty() && !Fits(static_cast<standin::ColumnType>(column.declared), text)) {
          tallies_.misfitWhere = where();
          tallies_.misfitValue = text;
          tallies_.misfitColumn = c;
        }
        continue;
      }
      // An integer is a number too: the decimal reading is asked only of what is not one.
      bool integer = column.integers && Fits(standin::ColumnType::kInteger, text);
      column.integers = integer;
      if (integer || Fits(standin::ColumnType::kDecimal, text)) {
        ++column.numbers;
      } else if (column.oddWhere.empty()) {
        column.oddWhere = where();
        column.oddValue = text;
      }
    }
    ++tallies_.rows;
    return true;
  }

  // Types the columns into `agent`; false with the first error the rule finds.
  bool Finish(const std::set<std::string>& decimals, standin::TableAgent* agent, const std::string& headerWhere,
              std::string* error) const {
    size_t rows = tallies_.rows;
    for (const ColumnTally& column : tallies_.columns) {
      standin::ColumnType type = static_cast<standin::ColumnType>(column.declared);
      if (column.declared < 0) {
        size_t odd = rows - column.numbers;
        if (odd > 0 && column.numbers > odd) {
          *error = column.oddWhere + ": value '" + Shown(column.oddValue) + "' in column " + Shown(column.name) +
                   " is not a number, though " + std::to_string(column.numbers) + " of its " + std::to_string(rows) +
                   " values are; correct it, or type the column " + Shown(column.name) + ":text in the header";
          return false;
        }
        bool decimal = false;
        for (const std::string& d : decimals) decimal = decimal || ZOV_CaseCompare(d.c_str(), column.name.c_str()) == 0;
        bool integers = column.integers && rows > 0;
        type = integers && !decimal   ? standin::ColumnType::kInteger
               : rows > 0 && odd == 0 ? standin::ColumnType::kDecimal
                                      : standin::ColumnType::kText;
      }
      if (!agent->AddColumn(column.name, type)) {
        *error = headerWhere + ": column name '" + Shown(column.name) + "' is empty or given twice";
        return false;
      }
    }
    if (!tallies_.misfitWhere.empty()) {
      *error = tallies_.misfitWhere + ": value '" + Shown(tallies_.misfitValue) + "' does not fit column " +
               Shown(tallies_.columns[tallies_.misfitColumn].name) + " (" +
               standin::ColumnTypeName(agent->columns()[tallies_.misfitColumn].type) + ")";
      return false;
    }
    return true;
  }

  // Adds what `later` tallied of the rows that come after these.
  void Merge(const Typer& later) {
    for (size_t c = 0; later.tallies_.rows > 0 && c < first_.size(); ++c) {
      if (tallies_.rows == 0) {
        first_[c] = later.first_[c];
        varies_[c] = later.varies_[c];
      } else {
        varies_[c] = varies_[c] || later.varies_[c] || later.first_[c] != first_[c];
      }
    }
    std::string sameHeader;
    MergeTallies(later.tallies_, &tallies_, &sameHeader);
  }

  Tallies& tallies() { return tallies_; }
  // Whether column `c` holds more than one value (of rows added, not of tallies).
  const std::vector<bool>& Varying() const { return varies_; }
  // Per column, where its first empty value is ("FILE:LINE"), or "".
  std::vector<std::string> Empties() const {
    std::vector<std::string> places;
    for (const ColumnTally& column : tallies_.columns) places.push_back(column.emptyWhere);
    return places;
  }

 private:
  // A value's length and hash: what tells two values apart without keeping
  // either (a cell may be megabytes long).
  static std::pair<size_t, size_t> Fingerprint(const std::string& text) {
    return {text.size(), std::hash<std::string>()(text)};
  }

  Tallies tallies_;
  std::vector<std::pair<size_t, size_t>> first_;  // per column, the first row's value, fingerprinted
  std::vector<bool> varies_;                      // per column: another value came after it
};

#endif  // VEMCTH_TOOL_TYPER_H_
