/*
 * Appends length-prefixed records to a string per group and, once all strings together pass the
 * budget, writes each non-empty one as a block to a shared temporary file. Reading a group replays
 * its blocks in the order written, then its string, which holds the newest records, so the order
 * of adding survives spills.
 */
#include "sinks/held.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "base/fail.h"
#include "base/files.h"

HeldRecords::HeldRecords(size_t groups, size_t budget) : budget_(budget), tails_(groups), blocks_(groups) {}

HeldRecords::~HeldRecords() {
  if (file_ >= 0) close(file_);
}

bool HeldRecords::Add(size_t group, const std::string& record, std::string* error) {
  std::string& tail = tails_[group];
  uint64_t size = record.size();
  tail.append(reinterpret_cast<const char*>(&size), sizeof size);
  tail += record;
  // The prefix counts too: a 5-byte record adds 13. Reaching the budget exactly does not spill;
  // one byte more does.
  held_ += sizeof size + record.size();
  return held_ <= budget_ || Spill(error);
}

bool HeldRecords::Spill(std::string* error) {
  // The file is made at the first spill, so a report within the budget never needs one.
  if (file_ < 0 && (file_ = NamelessTemporaryFile()) < 0) {
    *error = std::string("cannot keep the report past memory: ") + strerror(errno);
    return false;
  }
  for (size_t g = 0; g < tails_.size(); ++g) {
    std::string& tail = tails_[g];
    if (tail.empty()) continue;
    std::string failed = WriteAll(file_, tail.data(), tail.size());
    if (!failed.empty()) {
      *error = "cannot keep the report past memory: " + failed;
      return false;
    }
    blocks_[g].emplace_back(end_, tail.size());
    end_ += static_cast<off_t>(tail.size());
    std::string().swap(tail);  // its memory too
  }
  held_ = 0;
  return true;
}

bool HeldRecords::Records(const std::string& bytes, const std::function<void(const std::string&)>& each) {
  for (size_t at = 0; at < bytes.size();) {
    uint64_t size;
    if (bytes.size() - at < sizeof size) return false;
    memcpy(&size, bytes.data() + at, sizeof size);
    at += sizeof size;
    // Comparing with what is left, rather than adding `size` to `at`, cannot overflow even when
    // the size read is huge.
    if (bytes.size() - at < size) return false;
    each(bytes.substr(at, size));
    at += size;
  }
  return true;
}

bool HeldRecords::ForEach(size_t group, const std::function<void(const std::string&)>& each, std::string* error) {
  std::string block;
  for (const auto& spilled : blocks_[group]) {
    block.resize(spilled.second);
    size_t done = 0;
    while (done < spilled.second) {
      // pread takes its own offset and leaves the file's position alone, so a later spill still
      // appends at end_.
      ssize_t n = pread(file_, &block[done], spilled.second - done, spilled.first + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = std::string("cannot read back the report kept past memory: ") +
                 (n < 0 ? strerror(errno) : "it is shorter than written");
        return false;
      }
      done += static_cast<size_t>(n);
    }
    if (!Records(block, each)) {
      *error = "cannot read back the report kept past memory: it is not as written";
      return false;
    }
  }
  Records(tails_[group], each);
  return true;
}
