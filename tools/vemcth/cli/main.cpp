// vemcth: a small agent on the stand-in host, built with the module's own
// objects, to check a threshold file and to run it against sample rows.
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <new>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "base/colour.h"
#include "base/fail.h"
#include "base/files.h"
#include "base/progress.h"
#include "base/shown.h"
#include "base/suggest.h"
#include "commands/commands.h"
#include "input/rows.h"
#include "load/project.h"
#include "sinks/formats.h"
#include "sinks/located.h"
#include "vemcth/vemcth.h"

namespace {

// The project's version and the module's build identification.
std::string Version() {
  // VEMCTH_VERSION is fixed when this file is compiled, while the second line is read from the
  // module's build values at run time. The numbers index infoStrings directly, so they have to
  // follow the order in which the module fills that array.
  const TRC1_BuildValues* values = nullptr;
  mubld00(&values);
  const char* const* info = values->infoStrings;
  return std::string("vemcth ") + VEMCTH_VERSION + "\nmodule built " + info[0] + " " + info[1] + " on " + info[9] +
         " " + info[11] + ", source " + info[17];
}

// The bundled examples, found relative to the program alone: installed
// (PREFIX/bin and PREFIX/share/doc/vemcth/examples), or in the source tree it
// was built in (a preset's build/out). Empty when neither holds them.
std::string Examples() { return BesideProgram({VEMCTH_INSTALLED_EXAMPLES, "../../examples"}, "disks/sitthres.xml"); }

// The keys of a test file, for test --help (and vemcth(1), which says the same).
const char kTestFileKeys[] =
    "A test file is YAML with these keys (any other is an error):\n"
    "  thresholds: FILE             the threshold file, relative to the test file\n"
    "  situations: {NAME: EXPR}     each situation and its condition\n"
    "  columns: [NAME[:int|dec|text], ...]\n"
    "  rows:                        checked in order, as an agent samples them\n"
    "    - values: {COLUMN: VALUE, ...}     every column given\n"
    "      expect: {NAME: {thresholds: {COLUMN: VALUE}, fires: true|false}}\n"
    "  by: [COLUMN, ...]            optional: the columns that name an agent; else\n"
    "                               --by, for the files that have its columns\n";

// What is wrong with a command line, in vemcth's words rather than the parser's.
std::string CommandLineError(const std::string& command, const CLI::Error& e) {
  // CLI11 words a missing option as "--rows is required", so for the command run this gives "run
  // needs --rows". The length must exceed that of the suffix, which keeps the start given to
  // compare from wrapping below zero and leaves a name to print.
  std::string what = e.what();
  const std::string required = " is required";
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && what.size() > required.size() &&
      what.compare(what.size() - required.size(), required.size(), required) == 0) {
    return command + " needs " + what.substr(0, what.size() - required.size());
  }
  // CLI11 words this error differently for one argument and for several, so both openings are
  // tried; rfind with position 0 is a test for a prefix. A text with neither opening falls through
  // and is returned as the parser wrote it.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    for (const char* extras : {"The following arguments were not expected: ", "The following argument was not expected: "}) {
      if (what.rfind(extras, 0) == 0) return command + " does not take " + what.substr(strlen(extras));
    }
  }
  return what;
}

// A value that must be one of `values`.
CLI::Validator OneOf(const std::vector<std::string>& values) {
  // Joins the values as a sentence would. For auto, always and never the first gets no separator,
  // the second a comma and the last "or", which gives "auto, always or never"; two values give
  // "error or warning".
  std::string list;
  for (size_t i = 0; i < values.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + values[i];
  }
  // A CLI11 validator accepts a value by returning an empty string; any other string is the error
  // message. Both captures are copies, since the validator is kept by the option and called long
  // after this function has returned.
  return CLI::Validator(
      [values, list](std::string& value) -> std::string {
        for (const std::string& v : values) {
          if (value == v) return "";
        }
        return "use " + list + ", not '" + Shown(value) + "'";
      },
      "");
}

// A whole number from 1, said as `what` when it is not one.
CLI::Validator Positive(const std::string& what) {
  return CLI::Validator(
      [what](std::string& value) -> std::string {
        // Only digits pass, so a sign, a space or a decimal point is refused before any
        // conversion.
        bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        // A value without a digit other than 0, such as "000", is zero and refused. The limit of
        // 18 characters keeps the largest accepted number at 999999999999999999, which fits a
        // 64-bit integer; leading zeros count towards it, and "007" is accepted.
        if (!digits || value.find_first_not_of('0') == std::string::npos || value.size() > 18) {
          return what + ", not '" + value + "'";
        }
        return "";
      },
      "");
}

// A percentage from 0 to 100, with or without its % sign.
CLI::Validator Percentage() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // Takes off one % sign at most, so "90%" becomes "90" while "90%%" keeps a % that the
        // check of the number's end then refuses.
        std::string number = !value.empty() && value.back() == '%' ? value.substr(0, value.size() - 1) : value;
        char* end = nullptr;
        double share = strtod(number.c_str(), &end);
        // The text must be used up to its end, so "90x" fails, and a lone "%" fails as empty. The
        // range is written as a negated "inside" test because a NaN compares false with
        // everything: this form refuses it, where "below 0 or above 100" would let it through.
        if (number.empty() || *end != '\0' || !(share >= 0 && share <= 100)) {
          return "a percentage from 0 to 100, not '" + value + "'";
        }
        // Writes the number back without its % sign. This reaches the option only because the
        // validator is attached with transform(); one attached with check() cannot change the
        // value.
        value = number;
        return "";
      },
      "");
}

// Ends every command's --help: its exit statuses, an example, and where the module looks for its file.
std::string Footer(const std::string& statuses, const std::string& example, bool rows) {
  // `rows` adds the rule by which columns are typed, for the commands that read rows; check passes
  // false, as it reads only threshold files.
  return "Exit status: " + statuses + "\n" + (rows ? std::string(kTypingRule) + "\n" : "") +
         "An agent's module reads the file MUZOV_THRESHOLDS names (default sitthres.xml); vemcth reads the file "
         "given, with the module's own reading.\nExample:\n  " + example + "\n";
}

// The options several commands take, each declared here once with its help.
CLI::Option* AddThresholds(CLI::App* c, std::string* thresholds,
                           const char* help = "The threshold file (- reads standard input).") {
  // The parser keeps a reference to the string and fills it during parse, so the string must
  // outlive the App. The option is returned so that a command can add its own conditions: run
  // makes it required, while test ties it to --record.
  return c->add_option("--thresholds", *thresholds, help)->type_name("FILE");
}

const char kSituationHelp[] = "A situation and its condition: comparisons COLUMN OP VALUE joined by AND.";

// --situation, given once or more (explain's, which takes one, shares its help).
CLI::Option* AddSituations(CLI::App* c, std::vector<std::string>* situations) {
  return c->add_option("--situation", *situations, kSituationHelp)->type_name("'NAME: EXPR'");
}

CLI::Option* AddRows(CLI::App* c, std::string* rows) {
  return c->add_option("--rows", *rows, "The rows, a CSV table: a header NAME[:int|:dec|:text], then one row per "
                                        "line (- reads standard input).")
      ->type_name("FILE");
}

// What run and diff write in the CI formats.
const char kPlacedFindings[] = "the findings that name a place in a file, as check writes them";

// A format a command writes, and what it writes in that format (empty: nothing
// to add to its name).
struct Accepted {
  Format format;
  const char* note;
};

// --format FORMAT[=FILE], given once per format, with the formats the
// command takes, the first being the default. Formats in a row that share a
// note are said together: "sarif, github or gitlab (...)".
void AddFormat(CLI::App* c, std::vector<std::string>* asked, const std::vector<Accepted>& formats) {
  // Builds the help along with the list of names the validator accepts, so the two cannot differ.
  // For explain, which passes a table and then JSON with the note "one object", the list ends in
  // "(the default) or", JSON's name and "(one object)". A note on the first format is not shown.
  std::string help = "How to write the report: ";
  std::vector<std::string> names;
  for (size_t i = 0; i < formats.size(); ++i) {
    names.push_back(FormatName(formats[i].format));
    help += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + names.back();
    // A note is held back while the next format has the same one, compared by its text and not by
    // its address. The last format has no next one, so its note is printed and closes the group it
    // shares.
    bool shared = i + 1 < formats.size() && strcmp(formats[i].note, formats[i + 1].note) == 0;
    if (i == 0) {
      help += " (the default)";
    } else if (*formats[i].note != '\0' && !shared) {
      help += " (" + std::string(formats[i].note) + ")";
    }
  }
  // Copied into the lambda below, which checks only the part before the first '=', or the whole
  // text if there is none. The file name after it is not looked at here; main checks it once all
  // formats are known.
  CLI::Validator named = OneOf(names);
  c->add_option("--format", *asked,
                help + "; FORMAT=FILE writes it to FILE instead, and --format may be given once per format "
                       "(one of them on standard output).")
      ->type_name("FORMAT[=FILE]")
      ->check(CLI::Validator(
          [named](std::string& given) {
            std::string name = given.substr(0, given.find('='));
            return named(name);
          },
          ""));
}

void AddBy(CLI::App* c, std::vector<std::string>* by) {
  // The delimiter lets one use of the option name several columns: "HOST,MOUNT" fills the vector
  // with two entries.
  c->add_option("--by", *by, "The rows' columns that name an agent: each agent's rows are a stream of their own.")
      ->type_name("COLUMN[,COLUMN]")
      ->delimiter(',');
}

// What the commands that write CI's formats take alike: where paths start, and SARIF's category.
void AddCiOptions(CLI::App* c, std::string* base, std::string* category) {
  // Both strings stay empty when their options are not given, and main hands them on to
  // SetRunContext as they are.
  c->add_option("--base", *base, "In sarif, github and gitlab, name files from this folder (by default, from the "
                                 "git work tree each is in).")
      ->type_name("DIR");
  c->add_option("--category", *category, "In sarif, the run's category, which tells its upload apart from others of "
                                         "one commit (by default vemcth/COMMAND/).")
      ->type_name("NAME");
}

// --time, which run, diff and explain take alike.
void AddTime(CLI::App* c, std::string* time) {
  c->add_option("--time", *time,
                "The rows' column of each row's sample time (ISO 8601, or seconds since the epoch): the rows are "
                "checked in time order, and run and diff count alerts.")
      ->type_name("COLUMN");
}

// --item, which run and diff take with --time.
void AddItem(CLI::App* c, std::vector<std::string>* items) {
  c->add_option("--item", *items, "With --time, the columns that say what a row measures within its agent: each "
                                  "agent's item is a series of its own (by default, each agent is one).")
      ->type_name("COLUMN[,COLUMN]")
      ->delimiter(',');
}

// A word given as a command that names none, with the one it is closest to.
int NotACommand(const std::string& word, const std::vector<std::string>& names) {
  // An empty suggestion means that no name was close enough, and the message then goes straight on
  // to "(see --help)".
  std::string suggestion = Suggest(word, names);
  return Fail("'" + word + "' is not a command" + (suggestion.empty() ? "" : "; did you mean '" + suggestion + "'?") +
              " (see --help)");
}

// Takes from the project file (load/project.h) what `command`'s own options,
// as `app` parsed them, do not give, and makes each --situation NAME
// without a condition the project's; kExitUnusable with one line when the
// project file or a situation cannot be used, or a command that needs
// situations has none.
int TakeProjectDefaults(const std::string& command, const std::string& config, CLI::App* app, RunOptions* run,
                        CheckOptions* check, ExplainOptions* explain, TestOptions* test, DiffOptions* diff,
                        ColumnsOptions* columns, std::vector<std::string>* formats) {
  Project project;
  std::string error;
  if (!FindProject(config, ".", &project, &error)) return Fail(error);
  // True only if the command has this option and the user did not give it. The null test comes
  // first because count() throws for an option the command never declared. Counting uses, rather
  // than comparing values, lets a default in the options struct give way to the project file while
  // a value typed by the user stays.
  auto unset = [app](const char* option) { return app->get_option_no_throw(option) != nullptr && app->count(option) == 0; };
  // The last branch takes whatever is left as columns. That holds because main calls this function
  // only for the commands in its `given` table; a new command put there needs a branch of its own
  // here.
  std::vector<std::string>* situations = command == "run"       ? &run->situations
                                         : command == "check"   ? &check->situations
                                         : command == "explain" ? &explain->situations
                                         : command == "test"    ? &test->situations
                                         : command == "diff"    ? &diff->situations
                                                                : &columns->situations;
  // Points at the part that the row-reading commands share. It stays null for check, which reads
  // no rows, so the defaults for --by and --time below pass it by.
  RowsOptions* rows = nullptr;
  if (command == "run") rows = run;
  if (command == "explain") rows = explain;
  if (command == "test") rows = test;
  if (command == "diff") rows = diff;
  if (command == "columns") rows = columns;
  // Filled in the order of project.situations, as a position in this list is used below to pick
  // from SituationArguments().
  std::vector<std::string> names;
  for (const auto& s : project.situations) names.push_back(s.first);
  // A --situation that names a situation of the project, without its condition.
  for (std::string& s : *situations) {
    // The colon tells the two forms apart: 'DISK_LOW: FREE_PCT < 10' carries its own condition and
    // is left alone, while 'DISK_LOW' is looked up in the project.
    if (s.find(':') != std::string::npos) continue;
    auto found = std::find(names.begin(), names.end(), s);
    // An unknown bare name ends the command. The message depends on whether a project file was
    // found: without one it explains the form NAME: EXPR, with one it names that file and the
    // closest situation in it.
    if (found == names.end()) {
      std::string suggestion = Suggest(s, names);
      return Fail("--situation '" + Shown(s) + "': " +
                  (project.path.empty() ? std::string("expected 'NAME: EXPR' (a NAME alone names a situation of a vemcth.yaml, and there is none)")
                                        : "no situation of " + Shown(project.path) + " has that name" +
                                              (suggestion.empty() ? "" : "; did you mean '" + Shown(suggestion) + "'?")));
    }
    // Replaces the bare name in place, so the order of the command line is kept. This relies on
    // SituationArguments() listing the situations in the same order as project.situations.
    s = project.SituationArguments()[static_cast<size_t>(found - names.begin())];
  }
  // Without --record, test takes its situations from the test files themselves, so the project's
  // are not added. With --record they stand in for --situation as they do elsewhere.
  bool takesSituations = command != "test" || !test->record.empty();
  if (situations->empty() && takesSituations && unset("--situation")) {
    // A project with exactly one situation serves explain without --situation. With two or more
    // the choice is the user's, so the command stops rather than take the first.
    if (command == "explain" && project.situations.size() > 1) {
      return Fail("explain needs --situation NAME: " + Shown(project.path) + " has " + std::to_string(project.situations.size()) +
                  " situations, and explain shows one");
    }
    *situations = project.SituationArguments();
  }
  // Tested after the project has had its turn, so either source will do. The parser cannot make
  // this check, as it does not know the project file; check, test and columns may go on without a
  // situation.
  if (situations->empty() && (command == "run" || command == "explain" || command == "diff")) {
    return Fail(command + " needs --situation, or situations in a vemcth.yaml (see --help)");
  }
  if (rows != nullptr) {
    // The project's columns fill in only where --by was not given.
    if (rows->by.empty() && unset("--by")) rows->by = project.by;
    // columns is left out because it treats a time column as a demand. With a project that sets
    // time, `columns --merge` would otherwise stop at "--time goes with --rows", though the user
    // never typed --time.
    if (rows->time.empty() && unset("--time") && command != "columns") rows->time = project.time;
  }
  // Items go to run and diff alone, the two commands that declare --item.
  if (command == "run" && run->items.empty() && unset("--item")) run->items = project.items;
  if (command == "diff" && diff->items.empty() && unset("--item")) diff->items = project.items;
  if (command == "check" && !project.failOn.empty() && unset("--fail-on")) check->failOn = project.failOn;
  // The project's formats are taken all together or not at all: a single --format on the command
  // line sets the whole list aside.
  if (formats->empty() && unset("--format")) {
    // What the file asks is held to what the option takes from the command line.
    CLI::Option* format = app->get_option_no_throw("--format");
    for (std::string asked : project.formats) {
      // Validator 0 is the one AddFormat attached, so a project format is limited to what this
      // command can write; one that check accepts may stop explain here. `asked` is a copy because
      // a validator takes its value as a string it may change.
      std::string refused = format != nullptr ? (*format->get_validator(0))(asked) : std::string();
      if (!refused.empty()) return Fail(Shown(project.path) + ": format: " + refused);
      formats->push_back(asked);
    }
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails with EFBIG, which is said, rather
  // than killing the tool without a word.
  signal(SIGXFSZ, SIG_IGN);
  CaptureStandardOutput();
  // Named vemcth whatever path ran it, so that help says "Usage: vemcth".
  CLI::App app{"vemcth: see what a threshold file does before an agent runs it.", "vemcth"};
  // None or one: no command at all runs the demo, and the limit of one is what lets the commands
  // share the variables declared below.
  app.require_subcommand(0, 1);
  // Set before the commands are added, which take the help flag's words from it.
  app.set_help_flag("-h,--help", "Print this help and exit.");
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  app.set_version_flag("-V,--version", Version(), "Print vemcth's version and the module's build and exit.");
  // Read from argv because it is needed when parsing fails, before the parser can say which
  // command was meant. `vemcth run` without rows is thus reported as "run needs --rows", and an
  // unknown option given before any command as one that "vemcth" does not take.
  std::string command = argc > 1 && argv[1][0] != '-' ? argv[1] : "vemcth";
  app.failure_message([command](const CLI::App*, const CLI::Error& e) {
    return MessageLine(CommandLineError(command, e) + " (see --help)");
  });

  // The options of every command live here, in main, since the parser and the functions in the
  // command table hold references to them. They must last until the last run is over.
  RunOptions run;
  CheckOptions check;
  ExplainOptions explain;
  TestOptions test;
  DiffOptions diff;
  ColumnsOptions columns;
  RunOptions demo;
  std::string helpFor;
  std::string base, category;  // AddCiOptions'
  // One list serves all commands, because at most one command is parsed. Its entries come from
  // --format or, if that is not given, from the project file.
  std::vector<std::string> formatsAsked;  // AddFormat's: FORMAT or FORMAT=FILE, each once
  std::vector<CLI::App*> parsed;
  std::vector<std::string> names;
  // The commands, in the order --help lists them: each with its options and what runs it.
  struct Command {
    // The name is what the user types, and also the key by which main finds the command's entry in
    // `given`.
    const char* name;
    const char* summary;
    // Empty for a command whose help needs no more than its options; the footer is then not set.
    std::string footer;
    // Called once while the command is added and before anything is parsed, so it can declare
    // options but not read their values.
    std::function<void(CLI::App*)> options;
    // Called after parsing and once for each format asked for, so it must be able to run again
    // with nothing but the format changed.
    std::function<int()> run;
  };
  // The order matters beyond --help: `parsed` and `names` are filled in step with this list and
  // share its indexes, and the last entry is what runs when no command is given. A new command
  // therefore goes above demo.
  const std::vector<Command> commands = {
      {"run", "Check every row against every situation through the module.",
       Footer("0 the rows were checked, 1 the rows show findings in the file (a key on a column they lack) or "
              "carry-over across agents, 2 an input cannot be used.",
              "vemcth run --thresholds sitthres.xml --rows disks.csv --situation 'DISK_LOW: FREE_PCT < 10'", true),
       [&](CLI::App* c) {
         AddThresholds(c, &run.thresholds)->required();
         AddSituations(c, &run.situations);
         AddRows(c, &run.rows)->required();
         AddFormat(c, &formatsAsked,
                   {{Format::kTable, ""},
                    {Format::kJson, "one object per row and situation"},
                    {Format::kHtml, "with --time, a page of the alerts"},
                    {Format::kSarif, kPlacedFindings},
                    {Format::kGithub, kPlacedFindings},
                    {Format::kGitlab, kPlacedFindings}});
         AddCiOptions(c, &base, &category);
         c->add_option("--trace", run.trace, "The module's trace levels, such as error,flow or parserData=all.")
             ->type_name("LEVELS");
         c->add_option("--log", run.log, "Write trace lines and agent-log entries to this file, not to standard error.")
             ->type_name("FILE");
         c->add_flag("--summary", run.summary, "Print a line per situation on the rows it fires for, not the table.");
         AddBy(c, &run.by);
         AddTime(c, &run.time);
         AddItem(c, &run.items);
         c->add_option("--jobs", run.jobs, "With --by, read and check the rows on this many threads, each agent's "
                                           "rows on one (default 1, at most the CPUs vemcth may run on).")
             ->type_name("N")
             ->check(Positive("a number of jobs, 1 or more"));
       },
       [&] {
         // Worked out here and not where the options are declared, because the format is set just
         // before each run. With a table on standard output and an HTML page in a file, it is true
         // for the first run and false for the second.
         run.table = !run.summary && run.format != Format::kHtml;
         return RunCommand(run);
       }},
      {"check", "Load threshold files and report what each does and where it goes wrong.",
       Footer("0 clean (or only warnings, with --fail-on error), 1 findings (errors or warnings), 2 the file did "
              "not load (cannot be opened, or malformed) or the command line cannot be used. FILE - reads standard "
              "input.",
              "vemcth check sitthres.xml --situation 'DISK_LOW: FREE_PCT < 10'", false),
       [&](CLI::App* c) {
         c->add_option("FILE", check.files, "The threshold files, each loaded into a registry of its own.")->type_name("");
         AddSituations(c, &check.situations);
         AddFormat(c, &formatsAsked,
                   {{Format::kTable, ""},
                    {Format::kJson, "one object per file"},
                    {Format::kSarif, "SARIF 2.1.0 for code scanning"},
                    {Format::kGithub, "workflow annotations"},
                    {Format::kGitlab, "a code-quality report"}});
         AddCiOptions(c, &base, &category);
         c->add_flag("--trace", check.trace, "Also show the module's own error-level trace messages.");
         c->add_flag("--list-checks", check.listChecks,
                     "List every check: its ID, severity, what it finds, why it matters and how to mend it.");
         // Kept in a variable so that --baseline can exclude it: one run either records the
         // findings or compares with a record, and giving both is an error of the command line.
         CLI::Option* write = c->add_option("--write-baseline", check.writeBaseline,
                                            "Record the findings as they stand in this file, and exit 0: a baseline "
                                            "for --baseline.")
                                  ->type_name("FILE");
         c->add_option("--baseline", check.baseline, "Report and fail on only the findings this baseline does not "
                                                     "hold (fingerprints stay when lines move).")
             ->type_name("FILE")
             ->excludes(write);
         c->add_option("--fail-on", check.failOn, "Exit 1 on findings of this severity or worse: error or warning.")
             ->type_name("SEVERITY")
             ->check(OneOf({"error", "warning"}));
       },
       [&] { return CheckCommand(check); }},
      {"explain", "Show what the module did with every element of a situation for one row.",
       Footer("0 explained, 1 the rows show findings in the file (a key on a column they lack) or carry-over "
              "across agents, 2 an input cannot be used.",
              "vemcth explain --thresholds sitthres.xml --situation 'DISK_LOW: FREE_PCT < 10' "
              "--row 'MOUNT=/tmp,ROLE=scratch,FREE_PCT:int=22'",
              true),
       [&](CLI::App* c) {
         AddThresholds(c, &explain.thresholds)->required();
         // The variable is a vector as in the other commands, which lets TakeProjectDefaults treat
         // them alike. The limit of one and the Throw policy make a second --situation an error
         // instead of silently keeping one of the two.
         AddSituations(c, &explain.situations)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
         CLI::Option* row = c->add_option("--row", explain.row, "The row to explain (a column may be typed "
                                                                "COL:int|dec|text=VALUE).")
                                ->type_name("COL=VALUE,...");
         CLI::Option* rows = AddRows(c, &explain.rows);
         // A row number means nothing without a table to count in, so it needs --rows; --row gives
         // the row itself and excludes --rows.
         c->add_option("--row-number", explain.rowNumber, "The row of --rows to explain, 1 for the first.")
             ->type_name("N")
             ->check(Positive("a row's number, 1 for the first"))
             ->needs(rows);
         row->excludes(rows);
         AddFormat(c, &formatsAsked, {{Format::kTable, ""}, {Format::kJson, "one object"}});
         AddBy(c, &explain.by);
         AddTime(c, &explain.time);
       },
       [&] { return ExplainCommand(explain); }},
      {"test", "Run threshold-file tests written in YAML, or record one.",
       std::string(kTestFileKeys) +
           Footer("0 all expectations passed, 1 some failed, 2 a file cannot be used (the others are still "
                  "run and reported).",
                  "vemcth test disks.test.yaml --junit results.xml", true),
       [&](CLI::App* c) {
         c->add_option("FILE", test.files, "The test files, in YAML with the keys below.")->type_name("");
         c->add_option("--junit", test.junit, "Also write the results as JUnit XML to this file.")->type_name("FILE");
         AddFormat(c, &formatsAsked, {{Format::kTable, ""}, {Format::kJson, "one object per test file, then one of the totals"}});
         c->add_option("--min-coverage", test.minCoverage,
                       "Fail when the rows apply less than PCT percent of the key, default and threshold elements.")
             ->type_name("PCT")
             ->transform(Percentage());  // before the number is read, so that 90% is 90
         c->add_option("--run", test.run, "Run only the checks whose names (\"row N SITUATION\") this regular "
                                          "expression finds.")
             ->type_name("REGEX");
         AddBy(c, &test.by);
         AddTime(c, &test.time);
         // The three options after this one belong to recording alone and need --record. Without
         // it test reads its threshold files, rows and situations from the test files.
         CLI::Option* record =
             c->add_option("--record", test.record,
                           "Write a test file whose expectations are what --rows get today through --thresholds.")
                 ->type_name("FILE");
         AddThresholds(c, &test.thresholds, "With --record, the threshold file.")->needs(record);
         AddRows(c, &test.rows)->needs(record);
         AddSituations(c, &test.situations)->needs(record);
       },
       [&] { return TestCommand(test); }},
      {"diff", "Show what a change to a threshold file does to the rows, before deploying it.",
       Footer("0 nothing changes, 1 something changes, 2 an input cannot be used.",
              "vemcth diff deployed/sitthres.xml sitthres.xml --rows disks.csv "
              "--situation 'DISK_LOW: FREE_PCT < 10'",
              true),
       [&](CLI::App* c) {
         // Positional arguments are filled in the order they are declared, so OLD must stay before
         // NEW; swapping these two lines would turn every reported change round.
         c->add_option("OLD", diff.oldFile, "The threshold file deployed now.")->type_name("")->required();
         c->add_option("NEW", diff.newFile, "The threshold file to deploy.")->type_name("")->required();
         AddSituations(c, &diff.situations);
         AddRows(c, &diff.rows)->required();
         AddFormat(c, &formatsAsked,
                   {{Format::kTable, ""},
                    {Format::kJson, "one object per changed row and per situation"},
                    {Format::kMarkdown, "a table for a code review"},
                    {Format::kHtml, "with --time, a page of the alerts before and after"},
                    {Format::kSarif, kPlacedFindings},
                    {Format::kGithub, kPlacedFindings},
                    {Format::kGitlab, kPlacedFindings}});
         AddCiOptions(c, &base, &category);
         c->add_flag("--summary", diff.summary, "Print each situation's summary and alerts, not the changed rows.");
         AddBy(c, &diff.by);
         AddTime(c, &diff.time);
         AddItem(c, &diff.items);
       },
       [&] { return DiffCommand(diff); }},
      {"columns", "Show how the rows' columns are typed, and which name an agent.",
       Footer("0 the columns are typed, 2 an input cannot be used (a column the rule refuses among them).",
              "vemcth columns --rows disks.csv --situation 'DISK_LOW: FREE_PCT < 10'", true),
       [&](CLI::App* c) {
         // Not required, unlike in run and diff, because --merge can take its place. The parser
         // refuses both together, and the run function below refuses neither.
         CLI::Option* rows = AddRows(c, &columns.rows);
         c->add_option("--merge", columns.merge,
                       "Instead of --rows, type as one table of all their rows the tallies that --format tallies "
                       "wrote (what the typing pass counted).")
             ->type_name("TALLIES")
             ->excludes(rows);
         AddSituations(c, &columns.situations);
         AddBy(c, &columns.by);
         c->add_option("--time", columns.time, "With --rows, the column of each row's sample time, every cell of "
                                               "which must read as a time (as run and diff --time read it).")
             ->type_name("COLUMN");
         c->add_option("--bytes", columns.bytes,
                       "With --rows, read only the records that start in these bytes of the file, after a line end: "
                       "one block of a file read in blocks apart, each block's TO the next one's FROM (exit 2 where "
                       "a record does not end before the next block).")
             ->type_name("FROM-TO");
         // Accepts 1 to 65536 parts. As 0 is outside the range, the run function can take a value
         // above 0 to mean that the option was given.
         CLI::Option* split = c->add_option("--split", columns.split,
                                            "With --rows and --by, also write the rows in N parts, each agent's "
                                            "rows in one, into --into's folder: K.csv their records, K.rows each "
                                            "one's index among the rows read (4 bytes, least significant first).")
                                  ->type_name("N")
                                  ->check(CLI::Range(size_t{1}, size_t{1} << 16));
         c->add_option("--into", columns.into, "With --split, the folder the parts are written to.")
             ->type_name("FOLDER")
             ->needs(split);
         // Completes the pair: --into already needs --split, and this makes --split need --into.
         // It has to follow the declaration of --into, since get_option throws for a name not yet
         // added.
         split->needs(c->get_option("--into"));
         AddFormat(c, &formatsAsked,
                   {{Format::kTable, ""},
                    {Format::kJson, "one object per column, then one of the rows"},
                    {Format::kTallies, "what the typing pass counted, for --merge"}});
       },
       [&] {
         // These checks cover conditions on two or more options that the declarations above do not
         // state. They come before ColumnsCommand, so a bad combination is reported before any
         // rows are read.
         if (columns.rows.empty() && columns.merge.empty()) return Fail("columns: give --rows FILE or --merge TALLIES...");
         if (!columns.time.empty() && columns.rows.empty()) return Fail("columns: --time goes with --rows");
         if (columns.split > 0 && (columns.rows.empty() || columns.by.empty())) {
           return Fail("columns: --split goes with --rows and --by");
         }
         if (!columns.bytes.empty() && columns.rows.empty()) return Fail("columns: --bytes goes with --rows");
         return ColumnsCommand(columns);
       }},
      {"help", "Print the help of vemcth, or of one command.", "", [&](CLI::App* c) {
         c->add_option("COMMAND", helpFor, "The command whose help to print.")->type_name("");
       },
       [&]() -> int {
         // What --help prints, asked of the formatter: App::help() would
         // print the help of the command it was called from.
         if (helpFor.empty()) {
           std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
           return kExitOk;
         }
         // `parsed` and `names` are still empty when this table is built. They are captured by
         // reference and filled by the loop below, before any command runs.
         for (CLI::App* c : parsed) {
           if (c->get_name() == helpFor) {
             // The program's name is passed as the prefix, so the usage line reads "vemcth run"
             // and not just "run".
             std::cout << c->help(app.get_name());
             return kExitOk;
           }
         }
         return NotACommand(helpFor, names);
       }},
      {"demo", "Run the bundled disk example (what vemcth with no command runs).", "", [](CLI::App*) {},
       [&] {
         std::string examples = Examples();
         if (examples.empty()) return Fail("the bundled examples are not installed beside vemcth");
         // The inputs are set directly, as demo has no options for them and no entry in `given`,
         // so no project file can change what the example shows.
         demo.thresholds = examples + "/disks/sitthres.xml";
         demo.rows = examples + "/disks/disks.csv";
         demo.situations = {"DISK_LOW: FREE_PCT < 10"};
         demo.summary = true;
         std::cout << "vemcth run --situation 'DISK_LOW: FREE_PCT < 10' \\\n"
                      "    --thresholds examples/disks/sitthres.xml --rows examples/disks/disks.csv\n\n";
         return RunCommand(demo);
       }},
  };
  std::string colour = "auto";
  std::string config;  // --config
  bool quiet = false;
  for (const Command& command : commands) {
    // Adds each command in the order of the table, and the two push_back calls at the loop's end
    // keep `parsed` and `names` in that same order. A `continue` in between would shift the
    // indexes and select the wrong command later.
    CLI::App* c = app.add_subcommand(command.name, command.summary)->group("Commands");
    if (!command.footer.empty()) c->footer(command.footer);
    command.options(c);
    // Every command that writes a table to standard output takes --color.
    if (command.name != std::string("help")) {
      c->add_option("--color", colour, "When to colour the table's severities and firing: auto (on a terminal, "
                                       "unless NO_COLOR is set), always or never.")
          ->type_name("WHEN")
          ->check(OneOf({"auto", "always", "never"}));
      c->add_flag("--quiet", quiet, "Show no progress on standard error, however long the work takes.");
      // demo works on fixed inputs and reads no project file, so it does not take --config.
      if (command.name != std::string("demo")) {
        c->add_option("--config", config, "The project file of defaults (by default vemcth.yaml here or in the "
                                          "nearest folder above that has one).")
            ->type_name("FILE");
      }
    }
    parsed.push_back(c);
    names.push_back(command.name);
  }

  // A word where the command belongs that names none: say which one was meant.
  if (argc > 1 && argv[1][0] != '-' && std::find(names.begin(), names.end(), argv[1]) == names.end()) {
    // Done before parsing, because the parser would report the word only as an unexpected
    // argument, without the command it resembles. A first argument that starts with '-' is left to
    // the parser.
    return NotACommand(argv[1], names);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version; exit() prints what is due and returns 0 for
    // those. Its various codes for real errors are all turned into kExitUnusable, the status the
    // commands' help promises.
    return FinishOutput(app.exit(e) == 0 ? kExitOk : kExitUnusable);
  }
  const Command* chosen = &commands.back();  // no command: the demo
  for (size_t i = 0; i < commands.size(); ++i) {
    // An App converts to true once it has been parsed. At most one is, so the loop either finds
    // that command or leaves the demo chosen.
    if (*parsed[i]) chosen = &commands[i];
  }
  ChooseColour(colour);
  // Progress shares standard error with nothing else: not while trace lines go there.
  StartProgress(!quiet && (chosen->name != std::string("run") || run.trace.empty() || !run.log.empty()));
  SetActivity(std::string("running ") + chosen->name);
  // The format the command writes, and the inputs its failures are placed at.
  const std::map<std::string, std::pair<Format*, std::vector<std::string>>> given = {
      {"run", {&run.format, {run.thresholds, run.rows}}},
      {"check", {&check.format, check.files}},
      {"explain", {&explain.format, {explain.thresholds, explain.rows}}},
      {"test", {&test.format, test.files}},
      {"diff", {&diff.format, {diff.newFile, diff.oldFile, diff.rows}}},
      {"columns", {&columns.format, {columns.rows}}},
  };
  // help and demo have no entry, and so skip the project file and the run context. In each entry
  // the inputs are copies made after parsing, which stay right because the project file supplies
  // no input file, while the format is a pointer so that the loop below can change it.
  auto chosenGiven = given.find(chosen->name);
  if (chosenGiven != given.end()) {
    // The distance from the start of `commands` is the index of the same command in `parsed`.
    // Inside this block `app` is the command's own App, not the program's, since its options are
    // the ones to count.
    CLI::App* app = parsed[static_cast<size_t>(chosen - commands.data())];
    int refused = TakeProjectDefaults(chosen->name, config, app, &run, &check, &explain, &test, &diff, &columns,
                                      &formatsAsked);
    if (refused != kExitOk) return FinishOutput(refused);
  }
  if (chosenGiven != given.end()) SetRunContext({chosen->name, chosenGiven->second.second, base, category});
  // Each --format FORMAT[=FILE] is written once: the command runs once per
  // format, the later runs saying nothing on standard error the first said.
  std::vector<std::pair<Format, std::string>> outputs;  // the format, and its file ("": standard output)
  for (const std::string& asked : formatsAsked) {
    // Only the first '=' separates, so "json=a=b" asks for JSON in a file named "a=b".
    size_t equals = asked.find('=');
    Format format = Format::kTable;
    // The result needs no check: the name has passed AddFormat's validator, whether it came from
    // the command line or from the project file.
    FormatNamed(asked.substr(0, equals), &format);
    std::string file = equals == std::string::npos ? "" : asked.substr(equals + 1);
    // Compares each format with all those before it. Two formats without a file are refused, as
    // their reports would be mixed on standard output; a table together with JSON=FILE is fine.
    for (const auto& earlier : outputs) {
      if (earlier.first == format) {
        return FinishOutput(Fail(std::string("--format: ") + FormatName(format) + " is given twice; each format is written once"));
      }
      if (earlier.second.empty() && file.empty()) {
        return FinishOutput(Fail(std::string("--format: ") + FormatName(earlier.first) + " and " + FormatName(format) +
                                 " both go to standard output; give all but one a file, FORMAT=FILE"));
      }
    }
    // Tests for the '=' and not for a file name, so that a format followed by a bare '=' is
    // refused as an empty name instead of being written to standard output.
    if (equals != std::string::npos) {
      std::string refused = file.empty() ? "an empty file name" : RefusedOutput(file, chosenGiven != given.end() ? chosenGiven->second.second : std::vector<std::string>());
      if (!refused.empty()) return FinishOutput(Fail("--format: " + refused));
    }
    outputs.emplace_back(format, file);
  }
  // Without any --format, the format is the one the command's options started with.
  if (outputs.empty() && chosenGiven != given.end()) outputs.emplace_back(*chosenGiven->second.first, "");
  // Gives help and demo one entry too, as the command runs once per entry and an empty list would
  // run nothing.
  if (outputs.empty()) outputs.emplace_back(Format::kTable, "");
  int status = kExitOk;
  try {
    for (size_t i = 0; i < outputs.size(); ++i) {
      const Format format = outputs[i].first;
      const std::string& file = outputs[i].second;
      // Has to be set before the run, as the command reads its format from its own options.
      if (chosenGiven != given.end()) *chosenGiven->second.first = format;
      SayAgain(i > 0);
      ForgetFailures();
      std::stringbuf written;  // a file's report, written whole once the run ends
      // Sends what the command writes to std::cout into `written` and keeps the old buffer to put
      // back after the run. The commands need not know whether their report goes to a file.
      std::streambuf* standard = file.empty() ? nullptr : std::cout.rdbuf(&written);
      // A file gets no colour even under --color always; the user's choice is set again once
      // standard output is back, for a later format that goes there.
      if (!file.empty()) ChooseColour("never");
      int done = chosen->run();
      // A command that gave up before its report still writes one in a CI
      // format, saying the failure: an empty file would read as a clean run.
      bool wrote = file.empty() ? WroteStandardOutput() : !written.str().empty();
      // Comes before the old buffer is put back, so that for a format with a file this report ends
      // up in that file too.
      if (done == kExitUnusable && IsLocatedFormat(format) && !wrote) WriteLocated(format, {});
      if (!file.empty()) {
        std::cout.flush();
        std::cout.rdbuf(standard);
        ChooseColour(colour);
        std::string error;
        // A failure to write this file is news even in a later run, whose repeated messages are
        // kept quiet, so messages are let through again before the write.
        SayAgain(false);
        // Made safe as standard output is: what a sink leaves to the output's filter is filtered here too.
        std::string report = written.str(), safe;
        Terminal(report.data(), report.size(), &safe, true);
        // Whatever the run wrote is saved even if the run itself failed. If the file cannot be
        // written, that failure takes the place of the run's own status.
        if (!WriteWhole(file, safe, &error)) done = Fail(error);
      }
      // The statuses grow with their gravity, from 0 through 1 for findings to 2 for an unusable
      // input, so the worst run decides. If one format ends with 1 and the next cannot write its
      // file, vemcth exits with 2.
      status = std::max(status, done);
    }
  } catch (const std::bad_alloc&) {
    return FailOutOfMemory();
  }
  return FinishOutput(status);
}
