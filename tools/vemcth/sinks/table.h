// Aligned plain-text tables for people.
#ifndef VEMCTH_TOOL_TABLE_H_
#define VEMCTH_TOOL_TABLE_H_

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "base/colour.h"

// Columns a cell takes on a terminal: its characters, not its bytes (a UTF-8
// continuation byte adds none), and nothing for its colours (colour.h).
inline size_t Width(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      size_t colour = ColourLength(text.data() + i, text.size() - i);
      if (colour != 0 && colour != kMayBeColour) {
        i += colour - 1;
        continue;
      }
    }
    width += (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80;
  }
  return width;
}

class TextTable {
 public:
  // `rightAligned[i]` aligns column i to the right (numbers).
  explicit TextTable(std::vector<std::string> header, std::vector<bool> rightAligned = {})
      : rows_{std::move(header)}, right_(std::move(rightAligned)) {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  void Print(std::ostream& out, const std::string& indent = "") const {
    std::vector<size_t> widths;
    for (const auto& row : rows_) Widen(row, &widths);
    for (const auto& row : rows_) out << Line(row, widths, right_, indent);
  }

  // Widens *widths to fit `row`: for a table laid out from rows it does not hold.
  static void Widen(const std::vector<std::string>& row, std::vector<size_t>* widths) {
    widths->resize(std::max(widths->size(), row.size()));
    for (size_t i = 0; i < row.size(); ++i) (*widths)[i] = std::max((*widths)[i], Width(row[i]));
  }
  // One row as Print lays it out in columns of `widths`, with its line break.
  static std::string Line(const std::vector<std::string>& row, const std::vector<size_t>& widths,
                          const std::vector<bool>& rightAligned, const std::string& indent) {
    std::string line;
    AppendLine(row, widths, rightAligned, indent, &line);
    return line;
  }
  // Appends it to *line; a cell wider than its column (or past the widths)
  // shifts the rest of its line.
  static void AppendLine(const std::vector<std::string>& row, const std::vector<size_t>& widths,
                         const std::vector<bool>& rightAligned, const std::string& indent, std::string* line) {
    *line += indent;
    for (size_t i = 0; i < row.size(); ++i) {
      bool right = i < rightAligned.size() && rightAligned[i], last = i + 1 == row.size();
      size_t width = i < widths.size() ? widths[i] : 0, own = Width(row[i]);
      size_t pad = width > own ? width - own : 0;
      if (right) line->append(pad, ' ');
      *line += row[i];
      if (!right && !last) line->append(pad, ' ');
      if (!last) *line += "  ";
    }
    *line += '\n';
  }

 private:
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> right_;
};

// A table written as its rows come: the widths are those of the header and
// the first kSample rows, which are held until then; a later cell wider than
// its column only shifts the rest of its own line. Memory holds the sample,
// whatever the number of rows.
class StreamingTable {
 public:
  static const size_t kSample = 1000;
  StreamingTable(std::ostream& out, std::string indent, std::vector<std::string> header,
                 std::vector<bool> rightAligned)
      : out_(out), indent_(std::move(indent)), right_(std::move(rightAligned)) {
    held_.push_back(std::move(header));
  }
  void Add(std::vector<std::string> row) {
    if (widths_.empty()) {
      held_.push_back(std::move(row));
      if (held_.size() > kSample) Flush();
      return;
    }
    Print(row);
  }
  // Writes what is still held.
  void Finish() {
    if (widths_.empty()) Flush();
  }

 private:
  void Flush() {
    for (const auto& row : held_) {
      widths_.resize(std::max(widths_.size(), row.size()));
      for (size_t i = 0; i < row.size(); ++i) widths_[i] = std::max(widths_[i], Width(row[i]));
    }
    for (const auto& row : held_) Print(row);
    held_.clear();
  }
  void Print(const std::vector<std::string>& row) {
    line_.clear();
    TextTable::AppendLine(row, widths_, right_, indent_, &line_);
    out_ << line_;
  }

  std::ostream& out_;
  std::string indent_;
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> held_;
  std::vector<size_t> widths_;  // empty until the sample is complete
  std::string line_;            // the line being written, its storage reused
};

#endif  // VEMCTH_TOOL_TABLE_H_
