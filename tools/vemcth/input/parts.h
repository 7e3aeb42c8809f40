// The rows of a reading split by agent into parts (vemcth columns --split):
// each agent's rows in one part, chosen by a hash of its agent columns'
// cells that does not depend on the file or the machine, so that the parts
// of a fleet's files, split apart on a cluster's workers, hold each agent
// whole when the same parts of every file are put together. Memory holds
// the parts until they are written.
#ifndef VEMCTH_TOOL_PARTS_H_
#define VEMCTH_TOOL_PARTS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "input/rows.h"

class AgentParts : public RowSink {
 public:
  // `by` names the agent columns, as --by gives them; `parts` is at least 1.
  AgentParts(std::vector<std::string> by, size_t parts);

  // Finds the agent columns among the header's; false with --by's refusal.
  bool Columns(const std::vector<ColumnTally>& columns, const std::string& source, std::string* error) override;
  // Adds the row to its agent's part: its fields as one CSV record, each in
  // quotes, and its index among the rows read (0 for the first).
  bool Row(const std::vector<std::string>& fields, std::string* error) override;

  // Writes part K as FOLDER/K.csv, its records without a header, and
  // FOLDER/K.rows, each record's index as 4 bytes, least significant first;
  // each file whole. False with one line in *error.
  bool Write(const std::string& folder, std::string* error) const;
  // The files Write writes into `folder`: each part's K.csv, then its K.rows.
  std::vector<std::string> Files(const std::string& folder) const;

  // The part of an agent whose key (its cells, each after its length) is `key`.
  static size_t PartOf(const std::string& key, size_t parts);

 private:
  std::vector<std::string> by_;
  std::vector<size_t> columns_;
  std::vector<std::string> records_, indexes_;  // per part
  std::string key_;                             // the row's, its storage kept
  uint64_t rows_ = 0;
};

#endif  // VEMCTH_TOOL_PARTS_H_
