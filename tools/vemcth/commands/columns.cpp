// vemcth columns: how the rows' columns are typed, by the one rule every
// command types them by (rows.h), and which name an agent. The typing pass's
// tallies can be written out (--format tallies) and several tables' tallies
// typed as one table of all their rows (--merge): a fleet's exports, each
// tallied where it lives, typed alike for every part of a diff over all of
// them, with the first odd cell named in the file and line that hold it.
//
// Tallies are JSON, one object per line. So that any bytes go through them
// and come back (a Latin-1 header, an odd cell that is not UTF-8), every
// string in them, and the "field" of a column in --format json, holds the
// bytes as the characters U+0000 to U+00FF, one per byte.
#include <errno.h>
#include <string.h>

#include <charconv>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

#include "base/fail.h"
#include "base/files.h"
#include "base/shown.h"
#include "check/session.h"
#include "commands/commands.h"
#include "input/parts.h"
#include "nlohmann/json.hpp"
#include "sinks/table.h"

namespace {

std::string Latin1Characters(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xc0 | byte >> 6);
      text += static_cast<char>(0x80 | (byte & 0x3f));
    }
  }
  return text;
}

// The bytes of characters U+0000 to U+00FF; false for any other.
bool Latin1Bytes(const std::string& text, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      *bytes += static_cast<char>(c);
    } else if ((c == 0xc2 || c == 0xc3) && i + 1 < text.size()) {
      *bytes += static_cast<char>((c & 0x03) << 6 | (static_cast<unsigned char>(text[++i]) & 0x3f));
    } else {
      return false;
    }
  }
  return true;
}

nlohmann::json TalliesJson(const Tallies& t) {
  auto place = [](const std::string& where, const std::string& value) {
    return where.empty() ? nlohmann::json(nullptr)
                         : nlohmann::json({{"where", Latin1Characters(where)}, {"value", Latin1Characters(value)}});
  };
  nlohmann::json json;
  json["source"] = Latin1Characters(t.source);
  json["header"] = nlohmann::json::array();
  for (const std::string& field : t.header) json["header"].push_back(Latin1Characters(field));
  json["rows"] = t.rows;
  json["columns"] = nlohmann::json::array();
  for (const ColumnTally& c : t.columns) {
    json["columns"].push_back({{"declared", c.declared}, {"integers", c.integers}, {"numbers", c.numbers},
                               {"odd", place(c.oddWhere, c.oddValue)}});
  }
  json["misfit"] = place(t.misfitWhere, t.misfitValue);
  if (!t.misfitWhere.empty()) json["misfit"]["column"] = t.misfitColumn;
  auto optional = [](const std::string& where) {
    return where.empty() ? nlohmann::json(nullptr) : nlohmann::json(Latin1Characters(where));
  };
  json["edge_blanks"] = optional(t.edgeBlanksWhere);
  json["spanning"] = optional(t.spanningWhere);
  return json;
}

// Tallies from one line of --format tallies; false when the line is not one.
bool TalliesFrom(const std::string& line, Tallies* t) {
  nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
  auto text = [](const nlohmann::json& value, std::string* out) {
    return value.is_string() && Latin1Bytes(value.get<std::string>(), out);
  };
  auto place = [&](const nlohmann::json& value, std::string* where, std::string* what) {
    return value.is_null() ||
           (value.is_object() && value.contains("where") && value.contains("value") && text(value["where"], where) &&
            text(value["value"], what));
  };
  auto optional = [&](const nlohmann::json& value, std::string* out) { return value.is_null() || text(value, out); };
  if (!json.is_object() || !json.contains("source") || !text(json["source"], &t->source) ||
      !json.contains("header") || !json["header"].is_array() || !json.contains("rows") ||
      !json["rows"].is_number_unsigned() || !json.contains("columns") || !json["columns"].is_array() ||
      json["columns"].size() != json["header"].size() || !json.contains("misfit") ||
      !place(json["misfit"], &t->misfitWhere, &t->misfitValue) || !json.contains("edge_blanks") ||
      !optional(json["edge_blanks"], &t->edgeBlanksWhere) || !json.contains("spanning") ||
      !optional(json["spanning"], &t->spanningWhere)) {
    return false;
  }
  t->rows = json["rows"].get<size_t>();
  if (!t->misfitWhere.empty()) {
    if (!json["misfit"].contains("column") || !json["misfit"]["column"].is_number_unsigned()) return false;
    t->misfitColumn = json["misfit"]["column"].get<size_t>();
    if (t->misfitColumn >= json["header"].size()) return false;
  }
  for (size_t c = 0; c < json["header"].size(); ++c) {
    std::string field;
    const nlohmann::json& column = json["columns"][c];
    if (!text(json["header"][c], &field) || !column.is_object() || !column.contains("declared") ||
        !column["declared"].is_number_integer() || !column.contains("integers") || !column["integers"].is_boolean() ||
        !column.contains("numbers") || !column["numbers"].is_number_unsigned() || !column.contains("odd")) {
      return false;
    }
    ColumnTally tally;
    tally.name = ParseHeaderField(field, &tally.declared);
    if (column["declared"].get<int>() != tally.declared) return false;
    tally.integers = column["integers"].get<bool>();
    tally.numbers = column["numbers"].get<size_t>();
    if (!place(column["odd"], &tally.oddWhere, &tally.oddValue) || tally.numbers > t->rows) return false;
    t->header.push_back(field);
    t->columns.push_back(tally);
  }
  return true;
}

// The tallies of every line of every file, in order, merged into *all.
bool ReadTallies(const std::vector<std::string>& files, Tallies* all, std::string* error) {
  bool first = true;
  for (const std::string& file : files) {
    std::string kind;
    if (IsIrregularFile(file, &kind)) {
      *error = Shown(file) + ": " + kind;
      return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *error = Shown(file) + ": cannot open: " + strerror(errno);
      return false;
    }
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (line.empty()) continue;
      Tallies t;
      if (!TalliesFrom(line, &t)) {
        *error = Shown(file) + ":" + std::to_string(number) + ": not the tallies vemcth columns --format tallies writes";
        return false;
      }
      if (first) {
        *all = std::move(t);
        first = false;
      } else if (!MergeTallies(t, all, error)) {
        return false;
      }
    }
    if (in.bad()) {
      *error = Shown(file) + ": cannot read: " + strerror(errno);
      return false;
    }
  }
  if (first) {
    *error = "--merge: no tallies in " + Shown(files.front());
    return false;
  }
  return true;
}

// FROM-TO, offsets in bytes with FROM below TO, into *bytes.
bool ParseBytes(const std::string& text, ByteRange* bytes) {
  size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  auto offset = [](const char* begin, const char* end, off_t* out) {
    long long value = 0;
    std::from_chars_result read = std::from_chars(begin, end, value);
    *out = static_cast<off_t>(value);
    return begin != end && read.ec == std::errc() && read.ptr == end && value >= 0;
  };
  const char* begin = text.data();
  return offset(begin, begin + dash, &bytes->from) && offset(begin + dash + 1, begin + text.size(), &bytes->to) &&
         bytes->from < bytes->to;
}

}  // namespace

int ColumnsCommand(const ColumnsOptions& options) {
  Tallies tallies;
  std::string error;
  if (!options.rows.empty()) {
    ByteRange bytes;
    if (!options.bytes.empty() && !ParseBytes(options.bytes, &bytes)) {
      return Fail("--bytes: " + Shown(options.bytes) + " is not FROM-TO, two offsets in bytes, FROM below TO");
    }
    std::unique_ptr<AgentParts> parts;
    if (options.split > 0) {
      parts.reset(new AgentParts(options.by, options.split));
      for (const std::string& file : parts->Files(options.into)) {  // refused before any is read or written
        std::string refused = RefusedOutput(file, {options.rows});
        if (!refused.empty()) return Fail(refused);
      }
    }
    Rows rows;
    if (!rows.TallyFile(options.rows, options.time, &tallies, &error, bytes, parts.get())) return Fail(error);
    if (parts != nullptr && !parts->Write(options.into, &error)) return Fail(error);
  } else if (!ReadTallies(options.merge, &tallies, &error)) {
    return Fail(error);
  }
  if (options.format == Format::kTallies) {
    std::cout << Dumped(TalliesJson(tallies)) << "\n";
    return kExitOk;
  }
  // The rule decides as it does for every command: the situations' literals, the agent columns.
  Needs needs;
  if (!ParseSituations(options.situations, &needs.situations, &error)) return Fail(error);
  needs.tallies = &tallies;
  needs.by = options.by;
  Session session;
  if (!session.Prepare(needs)) return Fail(session.error());
  const auto& columns = session.agent.columns();
  std::vector<bool> agent(columns.size());
  for (const std::string& by : options.by) agent[static_cast<size_t>(session.agent.FindColumn(by.c_str()))] = true;
  if (options.format == Format::kJson) {
    for (size_t c = 0; c < columns.size(); ++c) {
      std::string type = standin::ColumnTypeName(columns[c].type);
      nlohmann::ordered_json line;
      line["column"] = Shown(columns[c].name);
      line["type"] = type;
      line["agent"] = static_cast<bool>(agent[c]);
      line["field"] = Latin1Characters(columns[c].name + ":" + type);
      std::cout << Dumped(line) << "\n";
    }
    std::cout << Dumped(nlohmann::ordered_json({{"rows", tallies.rows}})) << "\n";
    return kExitOk;
  }
  bool byAgent = !options.by.empty();
  TextTable table(byAgent ? std::vector<std::string>{"column", "type", "agent"} : std::vector<std::string>{"column", "type"});
  for (size_t c = 0; c < columns.size(); ++c) {
    std::vector<std::string> row = {ShownBare(columns[c].name), standin::ColumnTypeName(columns[c].type)};
    if (byAgent) row.push_back(agent[c] ? "yes" : "no");
    table.Add(row);
  }
  table.Print(std::cout);
  std::cout << Grouped(tallies.rows) << (tallies.rows == 1 ? " row" : " rows") << "\n";
  return kExitOk;
}
