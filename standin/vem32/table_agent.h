// The stand-in agent: a table of typed columns and the rows it samples.
// Rows are handed to predicates as pointers to their first cell and stay valid,
// unchanged, for the agent's life. Column names compare ignoring ASCII case.
// MatchColumnValue knows one operator, ZOV_MATCH_EQUAL (1): the value text is
// converted to the column's type and compared; an unknown column, another
// operator, a null value or text that does not convert matches nothing.
// Thread safety: build the table first; after that, calls only read it.
#ifndef STANDIN_VEM32_TABLE_AGENT_H_
#define STANDIN_VEM32_TABLE_AGENT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "vem32.h"

namespace standin {

// Statuses of the stand-in predicate's conversion and writing.
constexpr int kStatusUnknownColumn = 0x21030001;  // the predicate compares no such column
constexpr int kStatusBadValue = 0x21030002;       // the text is not a value of the column's type
constexpr int kStatusOutOfRange = 0x21030003;     // the value does not fit the column's type
constexpr int kStatusNoStorage = VEM32_STATUS_NO_STORAGE;
constexpr int kStatusBadLength = 0x21030005;  // a native value of the wrong length

enum class ColumnType { kInteger, kDecimal, kText };

// One cell, or a threshold, in the column's type.
struct Value {
  ColumnType type = ColumnType::kInteger;
  int64_t integer = 0;
  double decimal = 0;
  std::string text;
};

// "int", "dec" or "text".
VEM32_API const char* ColumnTypeName(ColumnType type);
// Converts `length` bytes of `text` into a value of `type`: integers as decimal
// digits with an optional sign, decimals as C decimal or exponent notation
// (finite only), text as it is; a number's value holds no text. 0,
// kStatusBadValue or kStatusOutOfRange.
VEM32_API int ParseValue(ColumnType type, const char* text, size_t length, Value* out);
// Whether ParseValue converts the text, without keeping what it reads.
VEM32_API bool Converts(ColumnType type, const char* text, size_t length);
// The value as text, in the form ParseValue reads back.
VEM32_API std::string FormatValue(const Value& value);
// Orders two values of one type: negative, 0 or positive.
VEM32_API int CompareValues(const Value& a, const Value& b);

class VEM32_API TableAgent : public muzov {
 public:
  struct Column {
    std::string name;
    ColumnType type;
  };

  TableAgent() = default;
  ~TableAgent() override;

  // Adds a column; false when the name is empty or already taken.
  bool AddColumn(const std::string& name, ColumnType type);
  // The column's index, or -1. Ignores ASCII case. Constant time, whatever
  // the number of columns: a row's every match asks it.
  int FindColumn(const char* name) const;
  const std::vector<Column>& columns() const { return columns_; }

  // Adds a row from one text per column. 0, or the status of the first cell
  // that does not convert, whose index goes to *badColumn.
  int AddRow(const std::vector<std::string>& texts, size_t* badColumn);
  size_t RowCount() const { return rows_.size(); }
  // Forgets every row, keeping the columns: for rows handed out one at a time.
  void ClearRows() { rows_.clear(); }
  // Makes `texts` the one row, in the storage of the row held before: rows
  // handed out one at a time then allocate nothing each (but a text cell
  // longer than any before it in its column). As AddRow returns; a row that
  // does not convert leaves no row.
  int SetOnlyRow(const std::vector<std::string>& texts, size_t* badColumn);
  // The row as predicates and MatchColumnValue receive it.
  char* Row(size_t index) { return reinterpret_cast<char*>(rows_[index].data()); }
  static const Value& Cell(const void* row, size_t column) {
    return static_cast<const Value*>(row)[column];
  }

  int MatchColumnValue(void* row, char* column, int op, char* value) override;

  // Resolves a caller's column and value texts once, for every later
  // MatchColumnValue given these very two addresses: the column found, the
  // value's length and, for a column of numbers, the value converted. The
  // caller promises that both texts stay at their addresses, unchanged, for
  // the agent's life, as a key's column and value do for its tree's life.
  // Adding a column forgets the pins made before.
  void Pin(const char* column, const char* value);

 private:
  // The names' index: open addressing over a hash of the name's bytes
  // ignoring ASCII case, computed from the caller's text itself, so that a
  // lookup (one per key a row reaches) makes no string and compares the
  // name only where the whole hash matched.
  struct Slot {
    uint64_t hash;
    int32_t column;  // -1: empty
  };
  // The hash of `name`, with its length in *length.
  static uint64_t FoldedHash(const char* name, size_t* length);
  // The column whose name is `name` ignoring case, or -1.
  int Find(const char* name, size_t length, uint64_t hash) const;
  void Grow();

  // A pinned value, found by its address: open addressing, at most half full.
  struct Pinned {
    const char* value = nullptr;  // null: empty
    const char* column = nullptr;
    int32_t index = -1;      // the column's, or -1
    bool converts = false;   // the value is one of the column's type
    size_t length = 0;       // the value's
    int64_t integer = 0;     // converted, for a column of integers
    double decimal = 0;      // or of decimals
  };
  const Pinned* FindPin(const char* value) const;
  // MatchColumnValue of a key not pinned: the column found by its name, the value converted.
  __attribute__((noinline)) int MatchUnpinned(void* row, const char* column, const char* value) const;

  std::vector<Column> columns_;
  std::vector<Slot> byName_;  // a power of two, at most half full
  std::vector<Pinned> pins_;
  size_t pinCount_ = 0;
  std::vector<std::vector<Value>> rows_;
};

}  // namespace standin

#endif  // STANDIN_VEM32_TABLE_AGENT_H_
