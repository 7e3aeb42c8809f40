// vemcth check: loads a threshold file through the module and reports what the
// module said, what it registered, and what its reader saw that the module
// has no words for, each at its place in the file. Rules that belong to the
// host (which of two equal names its registry finds, what its agent answers
// for a key without a value) are said as the host's.
#include <ctype.h>
#include <expat.h>
#include <string.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <unordered_map>

#include "base/fail.h"
#include "base/files.h"
#include "base/shown.h"
#include "base/suggest.h"
#include "check/session.h"
#include "check/situations.h"
#include "commands/commands.h"
#include "escape.h"
#include "findings/baseline.h"
#include "findings/checks.h"
#include "findings/finders.h"
#include "findings/findings.h"
#include "nlohmann/json.hpp"
#include "sinks/located.h"
#include "trace_control.h"
#include "vemcth/configurable_predicate.h"
#include "vemcth/vemcth.h"

namespace {

// Findings of one kind shown before the rest are summarised.
const size_t kShownPerKind = 5;
// Names listed on the "registered" line before the rest are counted.
const size_t kNamesShown = 10;

void KeepTrace(void* lines, const standin::TraceRecord& record) {
  if (record.kind != standin::TraceRecord::kMessage) return;
  char escaped[8192];
  standin::EscapeText(record.message, escaped, sizeof escaped);
  const TRC1_Descriptor* d = record.descriptor;
  const char* file = d->unit != nullptr && d->unit->fileName != nullptr ? d->unit->fileName : "?";
  static_cast<std::vector<std::pair<std::string, std::string>>*>(lines)->push_back(
      {d->name, std::string(file) + ":" + std::to_string(record.line) + " " + d->name + ": " + escaped});
}

void PrintSource(const Quoted& source) {
  if (!source.known) return;
  std::cout << "  " << source.text << "\n  ";
  for (size_t i = 0; i < source.caret && i < source.text.size(); ++i) std::cout << (source.text[i] == '\t' ? '\t' : ' ');
  std::cout << "^\n";
}

// What checking one file found: the report the table and JSON sinks format.
struct CheckReport {
  std::string file;
  int32_t status;
  std::string meaning;
  std::vector<std::pair<std::string, std::string>> trace;  // the module's error-level messages: trace name, line
  std::vector<std::string> agentLog;
  std::vector<std::string> situations;  // registered, by name
  std::vector<Finding> findings;        // by place
  size_t silenced = 0;                  // findings a silence holds
  bool unread = false;                  // not opened, or its reading failed: no finding says why
};

void CheckJson(const CheckReport& r, bool withTrace) {
  nlohmann::ordered_json report;
  report["file"] = r.file;
  report["status"] = r.status;
  report["meaning"] = r.meaning;
  if (withTrace) {
    report["trace"] = nlohmann::json::array();
    for (const auto& t : r.trace) report["trace"].push_back(t.second);
  }
  report["agent_log"] = r.agentLog;
  report["situations"] = nlohmann::json::array();
  for (const std::string& name : r.situations) report["situations"].push_back(name);
  report["findings"] = nlohmann::json::array();
  for (const Finding& f : r.findings) {
    report["findings"].push_back({{"line", f.line},
                                  {"column", f.column},
                                  {"severity", f.check->severity},
                                  {"check", f.check->id},
                                  {"message", f.message}});
  }
  std::cout << Dumped(report) << "\n";  // one line per file, as every command's JSON
}

// Each kind of finding and trace message is shown kShownPerKind times, then counted.
void CheckTable(const CheckReport& r, bool withTrace) {
  std::cout << Shown(r.file) << ": " << r.meaning << " (status " << r.status << ")\n";
  std::cout << "registered: " << r.situations.size() << (r.situations.size() == 1 ? " situation" : " situations");
  size_t shown = 0;
  for (const std::string& name : r.situations) {
    if (shown == kNamesShown) break;
    std::cout << (shown++ == 0 ? ": \"" : ", \"") << Shown(name) << '"';
  }
  if (r.situations.size() > shown) std::cout << " and " << Grouped(r.situations.size() - shown) << " more";
  std::cout << "\n";
  std::map<std::string, size_t> perName;
  for (const auto& t : r.trace) {
    size_t n = ++perName[t.first];
    if (n <= kShownPerKind && withTrace) std::cout << "trace: " << t.second << "\n";
  }
  for (const auto& n : perName) {
    if (n.second > kShownPerKind && withTrace) {
      std::cout << "trace: ... and " << Grouped(n.second - kShownPerKind) << " more from " << n.first << "\n";
    }
  }
  for (const std::string& line : r.agentLog) std::cout << "agent log: " << line << "\n";
  std::map<std::string, size_t> total, printed;
  for (const Finding& f : r.findings) ++total[f.check->id];
  for (const Finding& f : r.findings) {
    size_t n = ++printed[f.check->id];
    if (n > kShownPerKind) continue;
    std::cout << LocatedLine({r.file, f.line, f.column, f.check, f.message, ""}, true) << "\n";
    PrintSource(f.source);
    if (n == kShownPerKind && total[f.check->id] > kShownPerKind) {
      std::cout << "  ... and " << Grouped(total[f.check->id] - kShownPerKind) << " more like this\n";
    }
  }
}

// What check found over all its files, for the table's last line: "checked 2
// files (1 did not load): 1 error, 3 warnings, 1 silenced".
struct CheckTotals {
  size_t files = 0, unloaded = 0, refused = 0, errors = 0, warnings = 0, silenced = 0;
  bool baselined = false;
  size_t accepted = 0;  // findings the baseline holds

  void Add(const CheckReport& r) {
    if (r.file.empty()) ++refused;  // refused before loading: said on standard error, not in the table
    if (r.file.empty() || r.status != 0) ++unloaded;
    for (const Finding& f : r.findings) ++(strcmp(f.check->severity, "error") == 0 ? errors : warnings);
    silenced += r.silenced;
  }
  std::string Line() const {
    auto counted = [](size_t n, const char* one, const char* many) { return Grouped(n) + " " + (n == 1 ? one : many); };
    return "checked " + counted(files, "file", "files") + (unloaded > 0 ? " (" + Grouped(unloaded) + " did not load)" : "") +
           ": " + counted(errors, "error", "errors") + ", " + counted(warnings, "warning", "warnings") + ", " +
           Grouped(silenced) + " silenced" + (baselined ? ", " + Grouped(accepted) + " in the baseline" : "");
  }
};

// The report's findings as CI's sinks and the baseline take them.
std::vector<Located> LocatedFindings(const std::vector<CheckReport>& reports) {
  std::vector<Located> all;
  for (const CheckReport& r : reports) {
    if (r.file.empty()) continue;
    for (const Finding& f : r.findings) all.push_back({r.file, f.line, f.column, f.check, f.message, f.source.text});
  }
  return all;
}

// A checked file's exit status: 2 when it did not load, 1 for findings that fail the run, else 0.
int ExitOf(const CheckReport& report, const CheckOptions& options) {
  if (report.status != 0) return kExitUnusable;
  for (const Finding& f : report.findings) {
    if (options.failOn == "warning" || strcmp(f.check->severity, "error") == 0) return kExitFindings;
  }
  return kExitOk;
}

// Checks one file, loaded into a registry of its own, into *report; one that
// cannot be loaded at all is said so, and leaves report->file empty.
void CheckOne(const std::string& file, const std::vector<SituationArgument>& arguments, bool withTrace,
              CheckReport* out) {
  Session session;
  for (const SituationArgument& s : arguments) AddConditionColumns(s.condition, &session.agent);
  Needs needs;
  needs.situations = arguments;
  needs.thresholds = file;
  needs.anyLoad = true;
  // Kept only to be shown: a file of a million defaults gives a million such messages.
  std::vector<std::pair<std::string, std::string>> trace;  // trace name, line
  if (withTrace) {
    standin::SetTraceRecordSink(KeepTrace, &trace);
    standin::SetTraceLevels("error");
  }
  bool loaded = session.Prepare(needs);
  standin::SetTraceLevels("none");
  standin::SetTraceRecordSink(nullptr, nullptr);
  if (!loaded) {
    Fail(session.error());
    return;
  }
  int32_t status = session.status();
  Reading& reading = session.reading;
  std::string parseError = reading.parseFailed ? ParseErrorText(&reading.error) : "";

  std::string meaning = session.loaded().Meaning();

  const vemcth::Registry& registry = *session.registry();
  // What an agent asking for each name gets: each name once, however many of the file's situations have it.
  std::map<std::string, const AbstractConfigThresh*> found;
  for (const ConfigThreshKey* root : registry) {
    auto at = found.lower_bound(root->text());
    if (at == found.end() || at->first != root->text()) found.emplace_hint(at, root->text(), Lookup(&registry, root->text()));
  }
  for (auto at = found.begin(); at != found.end();) at = at->second == nullptr ? found.erase(at) : std::next(at);

  Findings findings;
  if (reading.parseFailed) {
    findings.At(reading.error.line, reading.error.column, "file/malformed", parseError, reading.error.source);
  }
  FindInElements(reading, &findings);
  FindUnreachable(reading, registry, &findings);
  FindDuplicates(reading, registry, found, &findings);
  std::map<const ConfigThreshKey*, std::set<std::string>> compared;  // by tree, with --situation
  for (const std::unique_ptr<Situation>& s : session.situations) {
    if (s->root == nullptr) continue;
    for (const standin::Comparison& c : s->compared()) {
      // One column, however the condition spells it: the agent finds columns ignoring case.
      std::set<std::string>& columns = compared[s->root];
      bool known = false;
      for (const std::string& column : columns) known = known || ZOV_CaseCompare(column.c_str(), c.column.c_str()) == 0;
      if (!known) columns.insert(c.column);
    }
  }
  FindInTrees(reading, registry, session.agent, compared, &findings);
  if (status == 0 && registry.size() == 0) {
    findings.At(0, 0, "file/empty", "the file defines no situation: the agent wraps no predicate", SourceLine());
  }
  std::vector<std::string> registered;  // made only for a situation the file lacks
  for (const std::unique_ptr<Situation>& s : session.situations) {
    if (s->root != nullptr || status != 0) continue;
    if (registered.empty()) {
      for (const ConfigThreshKey* root : registry) registered.push_back(root->text());
      std::sort(registered.begin(), registered.end());
      registered.erase(std::unique(registered.begin(), registered.end()), registered.end());
    }
    std::string suggestion = Suggest(s->name, registered);
    findings.At(0, 0, "situation/absent",
                "situation \"" + s->name + "\" of --situation is not in the file" +
                    (suggestion.empty() ? "" : "; did you mean \"" + suggestion + "\"?"),
                SourceLine());
    findings.all.back().situation = s->name;
  }
  for (const std::unique_ptr<Situation>& s : session.situations) FindConversions(session, *s, &findings);
  Scope scope;
  scope.file = true;
  scope.situations = !arguments.empty();
  size_t silenced = ApplySilences(reading, Today(), scope, &findings);
  std::stable_sort(findings.all.begin(), findings.all.end(), [](const Finding& a, const Finding& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  for (Finding& f : findings.all) f.element = nullptr;  // the reading ends with this session; the report goes on
  *out = CheckReport{file, status, meaning, std::move(trace), std::move(session.agentLog), {}, std::move(findings.all), silenced};
  out->situations.reserve(found.size());
  while (!found.empty()) out->situations.push_back(std::move(found.extract(found.begin()).key()));  // freed as it goes
  LoadStatus::Kind kind = session.loaded().kind();
  out->unread = kind == LoadStatus::kNotOpened || kind == LoadStatus::kReadFailed;
}

}  // namespace

int CheckCommand(const CheckOptions& options) {
  if (options.listChecks) {
    for (const Check& check : Checks()) {
      std::cout << check.id << " (" << check.severity << ")\n  finds:   " << check.finds << "\n  matters: "
                << check.matters << "\n  mend:    " << check.mend << "\n";
    }
    return kExitOk;
  }
  if (options.files.empty()) return Fail("check needs FILE (see --help)");
  if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
    return Fail("- (standard input) can be given once: it is read once");
  }
  std::vector<SituationArgument> situations;
  std::string error;
  if (!ParseSituations(options.situations, &situations, &error)) return Fail(error);
  // What the baseline options name is refused before any file is checked.
  if (!options.writeBaseline.empty()) {
    std::string refused = RefusedOutput(options.writeBaseline, options.files);
    if (!refused.empty()) return Fail("--write-baseline: " + refused);
  }
  Baseline baseline;
  if (!options.baseline.empty() && !baseline.Read(options.baseline, &error)) return Fail(error);
  // Every file is checked first: a --situation is absent only where no file of
  // them defines it (a fleet's files each define some of its situations).
  std::vector<CheckReport> reports(options.files.size());
  std::set<std::string> defined;
  for (size_t i = 0; i < options.files.size(); ++i) {
    CheckOne(options.files[i], situations, options.trace, &reports[i]);
    defined.insert(reports[i].situations.begin(), reports[i].situations.end());
  }
  for (CheckReport& report : reports) {
    report.findings.erase(std::remove_if(report.findings.begin(), report.findings.end(), [&](const Finding& f) {
                            return !f.situation.empty() && defined.count(f.situation) != 0;
                          }),
                          report.findings.end());
  }
  if (!options.writeBaseline.empty()) {
    if (!WriteBaseline(options.writeBaseline, LocatedFindings(reports), &error)) return Fail(error);
    size_t count = 0;
    for (const CheckReport& report : reports) count += report.findings.size();
    Note("recorded " + Grouped(count) + (count == 1 ? " finding" : " findings") + " in " + Shown(options.writeBaseline));
    int unusable = kExitOk;
    for (const CheckReport& report : reports) {
      if (report.file.empty() || report.status != 0) unusable = kExitUnusable;
    }
    return unusable;
  }
  // The exit is the worst of the files as they are reported.
  int worst = kExitOk;
  CheckTotals totals;
  totals.files = options.files.size();
  if (!options.baseline.empty()) {
    std::vector<std::string> prints = FingerprintsOf(LocatedFindings(reports));
    size_t at = 0;
    for (CheckReport& report : reports) {
      std::vector<Finding> kept;
      for (Finding& f : report.findings) {
        if (!baseline.Accepts(prints[at++])) kept.push_back(std::move(f));
      }
      report.findings = std::move(kept);
    }
    totals.baselined = true;
    totals.accepted = baseline.accepted();
    std::vector<BaselineEntry> stale = baseline.Stale();
    if (!stale.empty()) {
      std::string named;
      for (size_t i = 0; i < stale.size() && i < kNamesShown; ++i) {
        named += (i == 0 ? "" : "; ") + Shown(stale[i].check) + " in " + Shown(stale[i].file);
      }
      if (stale.size() > kNamesShown) named += "; and " + Grouped(stale.size() - kNamesShown) + " more";
      Note(Shown(options.baseline) + ": " + Grouped(stale.size()) +
           (stale.size() == 1 ? " entry matches" : " entries match") + " no finding any more (" + named +
           "): --write-baseline records the findings as they are now");
    }
  }
  for (CheckReport& report : reports) {
    worst = std::max(worst, report.file.empty() ? kExitUnusable : ExitOf(report, options));
    // A file that could not be read is a failure of the run: the table says
    // it in its own line; every other format has it said on standard error too.
    if (report.unread) {
      std::string failure = report.file + ": " + report.meaning;
      if (options.format == Format::kTable) {
        KeepFailure(failure);
      } else {
        Fail(failure);
      }
    }
    totals.Add(report);
  }
  std::vector<CheckReport> loaded;
  for (CheckReport& report : reports) {
    if (report.file.empty()) continue;
    if (options.format == Format::kJson) {
      CheckJson(report, options.trace);
    } else if (options.format == Format::kTable) {
      CheckTable(report, options.trace);
    } else {
      loaded.push_back(std::move(report));
    }
  }
  if (IsLocatedFormat(options.format)) WriteLocated(options.format, LocatedFindings(loaded));
  // A run that reported no file (each refused, and said so) stays one line on standard error.
  if (options.format == Format::kTable && totals.refused < totals.files) std::cout << totals.Line() << "\n";
  return worst;
}
