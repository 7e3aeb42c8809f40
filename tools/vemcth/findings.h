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

#include "checks.h"
#include "reading.h"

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

// Drops the findings a silence holds, until its day, and says how many: a
// silence that cannot be read, names no check, is past its day or silences
// nothing is a finding of its own, at the comment. A silence of a check this
// run cannot make (one that needs --situation without it, or rows) is not
// called unused: another command may need it.
size_t ApplySilences(const Reading& reading, const std::string& today, bool withSituations, Findings* findings);

#endif  // VEMCTH_TOOL_FINDINGS_H_
