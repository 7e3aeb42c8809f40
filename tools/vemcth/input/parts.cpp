/*
 * Divides rows among a fixed number of parts by a hash of their key cells, so that rows with equal
 * keys land in the same part. Columns resolves the key's names to indexes and must succeed before
 * Row, which appends each row's CSV text and its number to its part in memory. Write then puts
 * every part into two files.
 */
#include "input/parts.h"

#include <utility>

#include "base/files.h"
#include "base/shown.h"
#include "input/typing.h"

AgentParts::AgentParts(std::vector<std::string> by, size_t parts)
    : by_(std::move(by)), records_(parts), indexes_(parts) {}

bool AgentParts::Columns(const std::vector<ColumnTally>& columns, const std::string& source, std::string* error) {
  columns_.clear();
  for (const std::string& name : by_) {
    std::string fault = ColumnNameFault("--by", name);
    if (!fault.empty()) {
      *error = fault;
      return false;
    }
    int found = TalliedColumn(columns, "--by", name, source, error);
    if (found < 0) return false;
    columns_.push_back(static_cast<size_t>(found));
  }
  return true;
}

// `parts` must not be zero, as it divides the hash.
size_t AgentParts::PartOf(const std::string& key, size_t parts) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same on every machine
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash % parts);
}

namespace {

// Appends `field` in quotes, each quote doubled: it reads back as exactly
// these bytes, blanks at its ends and line breaks included, whatever it holds.
void AppendField(const std::string& field, std::string* out) {
  *out += '"';
  // For a"b the first turn appends a" and a second quote, the next appends b and ends.
  for (size_t at = 0;;) {
    size_t quote = field.find('"', at);
    out->append(field, at, quote == std::string::npos ? std::string::npos : quote + 1 - at);
    if (quote == std::string::npos) break;
    *out += '"';
    at = quote + 1;
  }
  *out += '"';
}

}  // namespace

bool AgentParts::Row(const std::vector<std::string>& fields, std::string* error) {
  // The number UINT32_MAX itself still fits the four index bytes; the row after it is refused.
  if (rows_ > UINT32_MAX) {
    *error = "--split: more than 4294967296 rows in one block; split the file into blocks (--bytes)";
    return false;
  }
  key_.clear();
  for (size_t c : columns_) AppendKeyCell(fields, c, &key_);  // as the checking keys an agent
  size_t part = PartOf(key_, records_.size());
  std::string& out = records_[part];
  for (size_t f = 0; f < fields.size(); ++f) {
    if (f > 0) out += ',';
    AppendField(fields[f], &out);
  }
  out += '\n';
  char index[4];
  // Lowest byte first whatever the machine's order: row 258 is stored as 2, 1, 0, 0.
  for (int b = 0; b < 4; ++b) index[b] = static_cast<char>((rows_ >> (8 * b)) & 0xff);
  indexes_[part].append(index, 4);
  ++rows_;
  return true;
}

std::vector<std::string> AgentParts::Files(const std::string& folder) const {
  std::vector<std::string> files;
  for (size_t k = 0; k < records_.size(); ++k) {
    files.push_back(folder + "/" + std::to_string(k) + ".csv");
    files.push_back(folder + "/" + std::to_string(k) + ".rows");
  }
  return files;
}

bool AgentParts::Write(const std::string& folder, std::string* error) const {
  std::vector<std::string> files = Files(folder);
  for (size_t k = 0; k < records_.size(); ++k) {
    // Files lists two names per part, so part 3 has entries 6 and 7. The first failure stops the
    // loop, leaving the files already written in place.
    if (!WriteWhole(files[2 * k], records_[k], error) || !WriteWhole(files[2 * k + 1], indexes_[k], error)) return false;
  }
  return true;
}
