// The records a report prints at its end, in groups (diff's changed rows, a
// group per situation), held in memory up to a budget and past it in a file
// that has no name (files.h): a report's memory then holds the budget and an
// index of the blocks written, whatever the number of records, and what it
// keeps on disk grows with its output only. A record is any bytes.
// Ownership: the holder owns its file, closed when it goes. Not thread-safe.
#ifndef VEMCTH_TOOL_HELD_H_
#define VEMCTH_TOOL_HELD_H_

#include <stddef.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class HeldRecords {
 public:
  // `groups` groups; what is held in memory in all before it goes to the file.
  explicit HeldRecords(size_t groups, size_t budget = size_t(8) << 20);
  ~HeldRecords();
  HeldRecords(const HeldRecords&) = delete;
  HeldRecords& operator=(const HeldRecords&) = delete;

  // Adds a record to `group`; false with *error when the file cannot take it.
  bool Add(size_t group, const std::string& record, std::string* error);
  // Hands `group`'s records to `each` in the order they were added; false
  // with *error when the file cannot be read back.
  bool ForEach(size_t group, const std::function<void(const std::string&)>& each, std::string* error);

 private:
  bool Spill(std::string* error);
  static bool Records(const std::string& bytes, const std::function<void(const std::string&)>& each);

  size_t budget_;
  size_t held_ = 0;                // bytes in memory, in all groups
  std::vector<std::string> tails_;  // per group, its records since the last spill, each length-prefixed
  std::vector<std::vector<std::pair<off_t, size_t>>> blocks_;  // per group, its spilled blocks in order
  int file_ = -1;
  off_t end_ = 0;
};

#endif  // VEMCTH_TOOL_HELD_H_
