// What check finds in a threshold file, each finding at its place with its
// source line, and the silences that hold some of them: a comment
// <!-- vemcth: ignore ID until YYYY-MM-DD: REASON --> before an element (or
// as its first child) silences that check's finding of it until the day.
// A report outlives the reading its findings came from.
#ifndef VEMCTH_TOOL_FINDINGS_H_
#define VEMCTH_TOOL_FINDINGS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "findings/checks.h"
#include "load/reading.h"

// The source line a finding quotes, its own copy: a report outlives the reading it came from.
struct Quoted {
  Quoted() = default;
  explicit Quoted(const SourceLine& line) : text(line.text.str()), caret(line.caret), known(line.known) {}
  std::string text;
  size_t caret = 0;
  bool known = false;
};

struct Finding {
  uint64_t line;  // 0: the file as a whole
  uint64_t column;
  const Check* check;  // its ID and severity; findings of one check are summarised alike
  std::string message;
  Quoted source;
  const ElementSeen* element;  // the element it is of; null for the file as a whole
  std::string situation = "";  // situation/absent's: the --situation the file lacks
};

class Findings {
 public:
  // A finding of check `id` at element `e`.
  void Add(const ElementSeen& e, const char* id, const std::string& message) {
    At(e.line, e.column, id, message, e.source);
    all.back().element = &e;
  }
  void At(uint64_t line, uint64_t column, const char* id, const std::string& message, const SourceLine& source) {
    all.push_back({line, column, &CheckOf(id), message, Quoted(source), nullptr});
  }
  std::vector<Finding> all;
};

// Today, as silences give their last day.
std::string Today();

// What a command could find, and so which silences it judges: check finds
// in the file alone, and with --situation in the situations too; run,
// explain and diff find in the rows.
struct Scope {
  bool file = false;
  bool situations = false;
  bool rows = false;
  bool Covers(const Check& check) const {
    return check.needs == Given::kFile ? file : check.needs == Given::kSituations ? situations : rows;
  }
};

// The one stage every command's findings of a threshold file pass through
// before any sink: drops the findings a silence holds, until its day, and
// says how many. A silence is a finding of its own, at the comment, where
// `scope` judges it: one that cannot be read or names no check, for a
// command that finds in the file; one past its day, for that command or
// one that could make its check's finding; one that silences nothing, for
// a command that could make its finding (another command may need it).
size_t ApplySilences(const Reading& reading, const std::string& today, const Scope& scope, Findings* findings);

#endif  // VEMCTH_TOOL_FINDINGS_H_
