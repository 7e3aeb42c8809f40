// Aligned plain-text tables for people.
#ifndef VEMCTH_TOOL_TABLE_H_
#define VEMCTH_TOOL_TABLE_H_

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

// Lays out rows of text in padded columns two spaces apart. The header is kept as the first row
// and Add appends the rest; nothing is written until Print, which needs every row to know the
// widths, measured in bytes. Rows may differ in length.
class TextTable {
 public:
  // `rightAligned[i]` aligns column i to the right (numbers).
  explicit TextTable(std::vector<std::string> header, std::vector<bool> rightAligned = {})
      : rows_{std::move(header)}, right_(std::move(rightAligned)) {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  void Print(std::ostream& out, const std::string& indent = "") const {
    std::vector<size_t> widths;
    for (const auto& row : rows_) {
      widths.resize(std::max(widths.size(), row.size()));
      for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows_) {
      std::string line = indent;
      for (size_t i = 0; i < row.size(); ++i) {
        bool right = i < right_.size() && right_[i];
        // Cannot wrap below zero, as the first pass made widths[i] at least this cell's size. The
        // last cell gets no padding after it, so left-aligned lines end without added spaces.
        std::string pad(widths[i] - row[i].size(), ' ');
        line += right ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
        if (i + 1 < row.size()) line += "  ";
      }
      out << line << '\n';
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> right_;
};

#endif  // VEMCTH_TOOL_TABLE_H_
