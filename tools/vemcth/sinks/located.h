// A finding that names a place in a threshold file, and the sinks CI reads
// such findings from: SARIF 2.1.0 for code scanning, GitHub workflow
// annotations and a GitLab code-quality report. check's findings, run's and
// explain's row findings and diff's alerts all go through them.
#ifndef VEMCTH_TOOL_LOCATED_H_
#define VEMCTH_TOOL_LOCATED_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "findings/checks.h"
#include "sinks/formats.h"

struct Located {
  std::string file;     // as given
  uint64_t line;        // 0: the file as a whole
  uint64_t column;
  const Check* check;
  std::string message;
  std::string source;   // the quoted line's text, which fingerprints it
};

// The table's line: "FILE:LINE:COL: SEVERITY: MESSAGE [ID]", shown safely.
// With `painted`, its severity in colour where colour is on (colour.h): for
// standard output's tables.
std::string LocatedLine(const Located& finding, bool painted = false);

// What the CI sinks are told of the run, once, by the command line.
struct RunContext {
  std::string command;  // "check", "run", "diff"...: SARIF's automationDetails.id is "vemcth/COMMAND/"
  // The inputs given (threshold files, rows), for placing failures: a
  // failure's message that starts with one of them ("FILE: ...",
  // "FILE:LINE: ...") is placed there, any other at the first of them.
  std::vector<std::string> inputs;
  std::string base;      // --base: the folder CI's paths are relative to; empty: each file's git work tree
  std::string category;  // --category: SARIF's automationDetails.id instead
};
void SetRunContext(const RunContext& context);

// A file as CI reads it: relative to the repository's root (--base, else
// the git work tree the file is in), or absolute where it lies under none.
struct RepositoryPath {
  std::string root;      // absolute; empty when the file lies under none (or cannot be found)
  std::string relative;  // from the root; else the path made absolute, or as given when it names nothing
};
RepositoryPath InRepository(const std::string& file);

// Each sink also says every failure so far (fail.h), so that a run that gave
// up never reads as clean, under the ID kInputUnusable:
// One SARIF 2.1.0 run over every finding, every check a rule; its invocation
// says whether the run succeeded, each failure a notification.
void WriteSarif(const std::vector<Located>& findings);
// A workflow command per finding: ::warning or ::error with file, line, col
// and the ID as title; an ::error per failure.
void WriteGithub(const std::vector<Located>& findings);
// A code-quality report: one array over every finding, and a blocker per failure.
void WriteGitlab(const std::vector<Located>& findings);
// Each finding's fingerprint, as SARIF's vemcthFinding/v1 and GitLab's give
// it: its check, its file from the repository's root and its source line,
// with the count of the same before it, so that it stays when lines above
// it move.
std::vector<std::string> FingerprintsOf(const std::vector<Located>& findings);

// Writes `findings` through the sink of `format`, one IsLocatedFormat (formats.h) accepts.
void WriteLocated(Format format, const std::vector<Located>& findings);

// The ID a failure is reported under: an input the run could not use.
extern const char kInputUnusable[];

#endif  // VEMCTH_TOOL_LOCATED_H_
