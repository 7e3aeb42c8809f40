// vemcth diff: what a change to a threshold file does to real rows. Each file
// is loaded by the module in a process of its own (the module reads one file
// per process), the rows are replayed in order in both, as the agent samples
// them, so carried-over thresholds count; the two streams of per-row results
// are compared as they arrive, so memory holds only what differs.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <set>

#include "commands.h"
#include "fail.h"
#include "nlohmann/json.hpp"
#include "session.h"
#include "situations.h"
#include "table.h"
#include "vem32.h"

namespace {

// One line of a child's stream: fields separated by tabs, escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      fields.emplace_back();
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      char c = line[++i];
      fields.back() += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

// The child's side: loads `file` and writes, line by line,
//   L STATUS [ERROR]     the load: 0, or a one-line account of what stopped it
//   N NAME               a situation the file registered
//   K COLUMN             a column some key of a given situation matches on
//   R FIRES (THRESHOLD ORIGIN)...   per row, per given situation, in order
// or U MESSAGE when the input cannot be used at all.
void Replay(const std::string& file, const DiffOptions& options, FILE* out) {
  Session session;
  auto unusable = [&](const std::string& message) { fprintf(out, "U\t%s\n", Escaped(message).c_str()); };
  if (!session.Prepare(options.situations, options.rows)) return unusable(session.error());
  if (!session.Load(file)) return unusable(session.error());
  if (session.status() != 0 && !session.reading.parseFailed) {
    session.RequireLoaded();
    return unusable(session.error());
  }
  std::string account;
  if (session.reading.parseFailed) {
    account = At(file, session.reading.error.line, session.reading.error.column) + ": not well-formed (" +
              ParseErrorText(&session.reading.error) + ")";
  }
  fprintf(out, "L\t%d\t%s\n", session.status(), Escaped(account).c_str());
  std::set<std::string> names;
  for (const ConfigThreshKey* root : session.reading.roots) names.insert(root->text());
  for (const std::string& name : names) fprintf(out, "N\t%s\n", Escaped(name).c_str());
  std::set<std::string> keyColumns;
  for (const std::unique_ptr<Situation>& s : session.situations) {
    for (const NodeView& view : s->views) {
      auto* key = dynamic_cast<const ConfigThreshKey*>(view.node);
      if (key != nullptr && view.depth > 0 && !key->AppliesToEveryRow()) keyColumns.insert(key->column());
    }
  }
  for (const std::string& column : keyColumns) fprintf(out, "K\t%s\n", Escaped(column).c_str());

  std::string line;
  for (size_t row = 0; row < session.agent.RowCount(); ++row) {
    for (size_t si = 0; si < session.situations.size(); ++si) {
      Situation& s = *session.situations[si];
      session.Check(&s, row);
      line = s.fires ? "R\t1" : "R\t0";
      const std::vector<standin::Comparison>& compared = s.own->condition()->all;
      for (size_t c = 0; c < compared.size(); ++c) {
        const Origin& origin = s.origins[c];
        uint64_t at = s.LineOf(origin.view);
        std::string set = at != 0 ? "line " + std::to_string(at) : "line ?";
        std::string from = origin.row == 0         ? "own value"
                           : origin.row == row + 1 ? set
                                                   : "carried from row " + std::to_string(origin.row) + ", " + set;
        line += "\t" + Escaped(compared[c].column + " " + standin::OperatorText(compared[c].op) + " " +
                               ValueText(compared[c].threshold)) +
                "\t" + Escaped(from);
      }
      line += "\n";
      fputs(line.c_str(), out);
    }
  }
}

struct Child {
  pid_t pid = -1;
  FILE* in = nullptr;
};

Child Start(const std::string& file, const DiffOptions& options) {
  Child child;
  int channel[2];
  if (pipe(channel) != 0) return child;
  fflush(nullptr);
  child.pid = fork();
  if (child.pid == 0) {
    close(channel[0]);
    FILE* out = fdopen(channel[1], "w");
    Replay(file, options, out);
    fclose(out);
    _exit(0);
  }
  close(channel[1]);
  child.in = fdopen(channel[0], "r");
  return child;
}

bool ReadLine(FILE* in, std::string* line) {
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t length = getline(&buffer, &capacity, in);
  if (length > 0 && buffer[length - 1] == '\n') --length;
  if (length >= 0) line->assign(buffer, static_cast<size_t>(length));
  free(buffer);
  return length >= 0;
}

void Finish(Child* child) {
  if (child->in != nullptr) fclose(child->in);
  if (child->pid > 0) waitpid(child->pid, nullptr, 0);
}

// What one side said before its rows.
struct Side {
  int status = 0;
  std::string account;  // why reading stopped early, if it did
  std::set<std::string> names;
  std::set<std::string> keyColumns;
  std::string unusable;
};

// Reads a side's lines up to its first row; the first row line is left in *pending.
void ReadHead(Child* child, Side* side, std::string* pending) {
  std::string line;
  while (ReadLine(child->in, &line)) {
    std::vector<std::string> f = Fields(line);
    if (f[0] == "U") {
      side->unusable = f.size() > 1 ? f[1] : "cannot be used";
      return;
    }
    if (f[0] == "L") {
      side->status = std::stoi(f[1]);
      side->account = f.size() > 2 ? f[2] : "";
    } else if (f[0] == "N") {
      side->names.insert(f[1]);
    } else if (f[0] == "K") {
      side->keyColumns.insert(f[1]);
    } else if (f[0] == "R") {
      *pending = line;
      return;
    }
  }
}

struct Changed {
  size_t row;
  bool oldFires, newFires;
  std::string oldThresholds, newThresholds;  // "FREE_PCT < 20 (line 8)" ...
};

struct Summary {
  size_t newlyFiring = 0, noLongerFiring = 0, thresholdsOnly = 0, unchanged = 0;
};

std::string Thresholds(const std::vector<std::string>& f) {
  std::string text;
  for (size_t i = 2; i + 1 < f.size(); i += 2) text += (text.empty() ? "" : " AND ") + f[i] + " (" + f[i + 1] + ")";
  return text;
}

bool SameThresholds(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 2; i < a.size(); i += 2) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::string Yes(bool fires) { return fires ? "yes" : "no"; }

}  // namespace

int DiffCommand(const DiffOptions& options) {
  // The rows once more, here, to show the key columns of the rows that change.
  Session rows;
  if (!rows.HintSituations(options.situations) || !rows.ReadRows(options.rows)) return Fail(rows.error());

  Child oldChild = Start(options.oldFile, options);
  Child newChild = Start(options.newFile, options);
  if (oldChild.in == nullptr || newChild.in == nullptr) return Fail("cannot start the processes that load the files");
  Side oldSide, newSide;
  std::string oldLine, newLine;
  ReadHead(&oldChild, &oldSide, &oldLine);
  ReadHead(&newChild, &newSide, &newLine);
  if (!oldSide.unusable.empty() || !newSide.unusable.empty()) {
    Finish(&oldChild);
    Finish(&newChild);
    return Fail(!oldSide.unusable.empty() ? oldSide.unusable : newSide.unusable);
  }
  std::vector<SituationArgument> situations;
  for (const std::string& text : options.situations) {
    SituationArgument argument;
    std::string error;
    ParseSituation(text, &argument, &error);
    situations.push_back(argument);
  }
  for (const SituationArgument& s : situations) {
    if (oldSide.names.count(s.name) == 0 && newSide.names.count(s.name) == 0) {
      Finish(&oldChild);
      Finish(&newChild);
      return Fail("--situation '" + s.name + "': neither " + options.oldFile + " nor " + options.newFile +
                  " has a situation " + s.name);
    }
  }

  // Loud first: what one file has and the other lacks, and a file that stopped early.
  std::vector<std::string> alerts;
  for (const Side* side : {&oldSide, &newSide}) {
    if (!side->account.empty()) alerts.push_back(side->account + "; nothing from there on is read");
  }
  for (const std::string& name : oldSide.names) {
    if (newSide.names.count(name) == 0) alerts.push_back("situation " + name + " is only in " + options.oldFile);
  }
  for (const std::string& name : newSide.names) {
    if (oldSide.names.count(name) == 0) alerts.push_back("situation " + name + " is only in " + options.newFile);
  }

  std::vector<std::vector<Changed>> changed(situations.size());
  std::vector<Summary> summary(situations.size());
  size_t count = 0;
  while (!oldLine.empty() && !newLine.empty()) {
    size_t si = count % situations.size();
    size_t row = count / situations.size();
    std::vector<std::string> a = Fields(oldLine), b = Fields(newLine);
    bool oldFires = a[1] == "1", newFires = b[1] == "1";
    Summary& sum = summary[si];
    bool same = SameThresholds(a, b);
    if (oldFires == newFires && same) {
      ++sum.unchanged;
    } else {
      if (!oldFires && newFires) ++sum.newlyFiring;
      if (oldFires && !newFires) ++sum.noLongerFiring;
      if (oldFires == newFires) ++sum.thresholdsOnly;
      changed[si].push_back({row + 1, oldFires, newFires, Thresholds(a), Thresholds(b)});
    }
    ++count;
    if (!ReadLine(oldChild.in, &oldLine)) oldLine.clear();
    if (!ReadLine(newChild.in, &newLine)) newLine.clear();
  }
  Finish(&oldChild);
  Finish(&newChild);

  // The row's columns that keys match on, or all of them when no key has one.
  std::set<std::string> keyColumns = oldSide.keyColumns;
  keyColumns.insert(newSide.keyColumns.begin(), newSide.keyColumns.end());
  std::vector<size_t> shown;
  const auto& columns = rows.agent.columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    for (const std::string& k : keyColumns) {
      if (ZOV_CaseCompare(k.c_str(), columns[c].name.c_str()) == 0) shown.push_back(c);
    }
  }
  if (shown.empty()) {
    for (size_t c = 0; c < columns.size(); ++c) shown.push_back(c);
  }
  auto keyText = [&](size_t row, const std::string& separator) {
    std::string text;
    for (size_t c : shown) {
      text += (text.empty() ? "" : separator) + columns[c].name + "=" +
              standin::FormatValue(standin::TableAgent::Cell(rows.agent.Row(row - 1), c));
    }
    return text;
  };

  bool anyChange = !alerts.empty();
  for (const auto& c : changed) anyChange = anyChange || !c.empty();

  if (options.format == "json") {
    for (const std::string& alert : alerts) std::cout << nlohmann::json({{"alert", alert}}).dump() << "\n";
    for (size_t si = 0; si < situations.size(); ++si) {
      for (const Changed& c : changed[si]) {
        nlohmann::ordered_json line;
        line["situation"] = situations[si].name;
        line["row"] = c.row;
        line["key"] = nlohmann::ordered_json::object();
        for (size_t col : shown) {
          line["key"][columns[col].name] = standin::FormatValue(standin::TableAgent::Cell(rows.agent.Row(c.row - 1), col));
        }
        line["old"] = {{"thresholds", c.oldThresholds}, {"fires", c.oldFires}};
        line["new"] = {{"thresholds", c.newThresholds}, {"fires", c.newFires}};
        std::cout << line.dump() << "\n";
      }
      const Summary& s = summary[si];
      nlohmann::ordered_json total;
      total["situation"] = situations[si].name;
      total["summary"] = {{"newly_firing", s.newlyFiring},
                          {"no_longer_firing", s.noLongerFiring},
                          {"thresholds_changed", s.thresholdsOnly},
                          {"unchanged", s.unchanged}};
      std::cout << total.dump() << "\n";
    }
    return anyChange ? kExitFindings : kExitOk;
  }
  bool markdown = options.format == "markdown";
  for (const std::string& alert : alerts) std::cout << (markdown ? "> **" + alert + "**" : "!! " + alert) << "\n";
  if (!alerts.empty()) std::cout << "\n";
  for (size_t si = 0; si < situations.size(); ++si) {
    const Summary& s = summary[si];
    std::string totals = Grouped(s.newlyFiring) + " newly firing, " + Grouped(s.noLongerFiring) +
                         " no longer firing, " + Grouped(s.thresholdsOnly) +
                         " with thresholds changed but not firing, " + Grouped(s.unchanged) + " unchanged";
    if (markdown) {
      std::cout << (si > 0 ? "\n" : "") << "### " << situations[si].name << ": `" << situations[si].condition << "`\n\n";
      if (!changed[si].empty()) {
        std::cout << "| row | key | old thresholds | new thresholds | fires |\n|---:|---|---|---|---|\n";
        for (const Changed& c : changed[si]) {
          std::cout << "| " << c.row << " | " << keyText(c.row, ", ") << " | " << c.oldThresholds << " | "
                    << c.newThresholds << " | " << Yes(c.oldFires) << " → " << Yes(c.newFires) << " |\n";
        }
        std::cout << "\n";
      }
      std::cout << totals << "\n";
      continue;
    }
    std::cout << (si > 0 ? "\n" : "") << situations[si].name << ": " << situations[si].condition << "\n";
    if (!changed[si].empty()) {
      TextTable table({"row", "key", "old", "new", "fires"}, {true, false, false, false, false});
      for (const Changed& c : changed[si]) {
        table.Add({std::to_string(c.row), keyText(c.row, " "), c.oldThresholds, c.newThresholds,
                   Yes(c.oldFires) + " -> " + Yes(c.newFires)});
      }
      table.Print(std::cout, "  ");
    }
    std::cout << "  " << totals << "\n";
  }
  return anyChange ? kExitFindings : kExitOk;
}
