// vemcth: a small agent on the stand-in host, built with the module's own
// objects, to check a threshold file and to run it against sample rows.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "CLI/CLI.hpp"
#include "commands.h"
#include "fail.h"
#include "rows.h"
#include "suggest.h"
#include "vemcth/vemcth.h"

namespace {

// The project's version and the module's build identification.
std::string Version() {
  // mubld00 sets the pointer, and the strings are then picked by fixed position, so the table must
  // have at least 18 entries in an unchanged order. main calls this at every start, not just for
  // --version, since the flag is given the finished text.
  const TRC1_BuildValues* values = nullptr;
  mubld00(&values);
  const char* const* info = values->infoStrings;
  return std::string("vemcth ") + VEMCTH_VERSION + "\nmodule built " + info[0] + " " + info[1] + " on " + info[9] +
         " " + info[11] + ", source " + info[17];
}

// The bundled examples: installed beside the program (PREFIX/bin and
// PREFIX/share/doc/...), else in the source tree it was built from.
std::string Examples() {
  char self[4096];
  // readlink writes no terminating zero, so the string below is built from the length returned. A
  // failure gives -1 and falls through to the source tree's path.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string exe(self, static_cast<size_t>(length));
    // Cuts the program's own name off: for /usr/bin/vemcth the examples are looked for relative to
    // /usr/bin. The macro must be a string literal, as it is joined to the "/" before it at
    // compile time.
    std::string installed = exe.substr(0, exe.rfind('/')) + "/" VEMCTH_INSTALLED_EXAMPLES;
    // This one file stands for the whole directory; the rows beside it are not looked for.
    if (access((installed + "/disks/sitthres.xml").c_str(), R_OK) == 0) return installed;
  }
  return VEMCTH_EXAMPLES;
}

// Ends every command's --help: its exit statuses, an example, and where the module looks for its file.
std::string Footer(const std::string& statuses, const std::string& example, bool rows) {
  return "Exit status: " + statuses + "\n" + (rows ? std::string(kTypingRule) + "\n" : "") +
         "The module itself reads the file MUZOV_THRESHOLDS names (default sitthres.xml); vemcth sets it to the file "
         "given.\nExample:\n  " + example + "\n";
}

}  // namespace

// Each subcommand is declared with an options struct whose fields CLI11 fills during parse. It
// keeps references to them, so the structs must live in main until parsing is over. Then the one
// command given gets its struct, and its return value is the exit status.
int main(int argc, char** argv) {
  CLI::App app{"vemcth: see what a threshold file does before an agent runs it"};
  // None is allowed, which leads to the demo at the end; more than one is refused, so at most one
  // of the tests after the parse can hold.
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", Version());
  // Puts a command-line error on one line with the program's name before it. Help and version
  // texts do not pass through here.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "vemcth: " + std::string(e.what()) + " (see --help)\n";
  });

  RunOptions run;
  CLI::App* runCommand =
      app.add_subcommand("run", "Check every row against every situation through the module")
          ->footer(Footer("0 the rows were checked, 2 an input cannot be used.",
                          "vemcth run --thresholds sitthres.xml --rows disks.csv --situation 'DISK_LOW: FREE_PCT < 10'",
                          true));
  runCommand->add_option("--thresholds", run.thresholds, "Threshold file")->required();
  runCommand->add_option("--situation", run.situations, "'NAME: EXPR', EXPR comparisons COLUMN OP VALUE joined by AND")
      ->required();
  runCommand->add_option("--rows", run.rows, "CSV table: header NAME[:int|:dec|:text], one row per line")->required();
  // A word outside the set fails the parse, so RunCommand sees only these two or the struct's
  // default.
  runCommand->add_option("--format", run.format, "table or json (one object per line)")
      ->check(CLI::IsMember({"table", "json"}));
  runCommand->add_option("--trace", run.trace, "Trace levels, e.g. error,flow or parserData=all");
  runCommand->add_option("--log", run.log, "Write trace lines and agent-log entries to this file, not standard error");
  runCommand->add_flag("--summary", run.summary, "End with a line per situation on the rows it fires for");

  CheckOptions check;
  CLI::App* checkCommand =
      app.add_subcommand("check", "Load a threshold file and report what it does")
          ->footer(Footer("0 clean, 1 findings (errors or warnings), 2 the file did not load (cannot be opened, or "
                          "malformed) or the command line cannot be used.",
                          "vemcth check sitthres.xml --situation 'DISK_LOW: FREE_PCT < 10'", false));
  checkCommand->add_option("files", check.files, "Threshold files, each loaded in a process of its own")->required();
  // Optional here, unlike in run, explain and diff: a file can be checked without naming a
  // situation.
  checkCommand->add_option("--situation", check.situations,
                           "'NAME: EXPR': also convert the situation's thresholds as its predicate will");
  checkCommand->add_option("--format", check.format, "table or json")->check(CLI::IsMember({"table", "json"}));
  checkCommand->add_flag("--trace", check.trace, "Also show the module's own error-level trace messages");

  ExplainOptions explain;
  CLI::App* explainCommand =
      app.add_subcommand("explain", "Show what the module did with every element of a situation for one row")
          ->footer(Footer("0 explained, 2 an input cannot be used.",
                          "vemcth explain --thresholds sitthres.xml --situation 'DISK_LOW: FREE_PCT < 10' "
                          "--row 'MOUNT=/tmp,FREE_PCT:int=22'",
                          true));
  explainCommand->add_option("--thresholds", explain.thresholds, "Threshold file")->required();
  explainCommand->add_option("--situation", explain.situation, "'NAME: EXPR'")->required();
  CLI::Option* rowOption =
      explainCommand->add_option("--row", explain.row, "The row as COL=VALUE,... (or COL:int|dec|text=VALUE)");
  CLI::Option* rowsOption = explainCommand->add_option("--rows", explain.rows, "CSV table holding the row");
  // Refused without --rows, since the number counts rows of that table.
  explainCommand->add_option("--row-number", explain.rowNumber, "The row in --rows, 1 for the first")->needs(rowsOption);
  // Giving both is a parse error. Neither is marked required, so a command line with none of the
  // two still reaches ExplainCommand.
  rowOption->excludes(rowsOption);
  explainCommand->add_option("--format", explain.format, "table or json")->check(CLI::IsMember({"table", "json"}));

  TestOptions test;
  CLI::App* testCommand =
      app.add_subcommand("test", "Run threshold-file tests written in YAML")
          ->footer(Footer("0 all expectations passed, 1 some failed, 2 a file cannot be used (the others are still "
                          "run and reported).",
                          "vemcth test disks.test.yaml --junit results.xml", true));
  testCommand->add_option("files", test.files, "Test files")->required();
  testCommand->add_option("--junit", test.junit, "Also write the results as JUnit XML to this file");
  testCommand->add_option("--format", test.format, "table or json (one object per test file)")
      ->check(CLI::IsMember({"table", "json"}));
  // Both ends are allowed: 0 and 100 pass, 100.5 fails the parse.
  testCommand->add_option("--min-coverage", test.minCoverage,
                          "Fail when the rows reach less than PCT percent of the key, default and threshold elements")
      ->check(CLI::Range(0.0, 100.0));

  DiffOptions diff;
  CLI::App* diffCommand =
      app.add_subcommand("diff", "Show what a change to a threshold file does to the rows, before deploying it")
          ->footer(Footer("0 nothing changes, 1 something changes, 2 an input cannot be used.",
                          "vemcth diff old/sitthres.xml new/sitthres.xml --rows disks.csv "
                          "--situation 'DISK_LOW: FREE_PCT < 10'",
                          true));
  // Positional arguments are filled in the order they are added, so this must stay before "new" or
  // the comparison would run backwards.
  diffCommand->add_option("old", diff.oldFile, "The threshold file deployed now")->required();
  diffCommand->add_option("new", diff.newFile, "The threshold file to deploy")->required();
  diffCommand->add_option("--situation", diff.situations, "'NAME: EXPR'")->required();
  diffCommand->add_option("--rows", diff.rows, "CSV table of rows, replayed in order in both")->required();
  diffCommand->add_option("--format", diff.format, "table, json (one object per changed row and per situation) or markdown")
      ->check(CLI::IsMember({"table", "json", "markdown"}));

  // The result is not kept because nothing tests for it: "demo" matches none of the commands below
  // and falls through to the same code as an empty command line.
  app.add_subcommand("demo", "Run the bundled disk example");  // also what no command runs

  // A word where the command belongs that names none: say which one was meant.
  if (argc > 1 && argv[1][0] != '-') {
    std::vector<std::string> commands;
    // The empty filter yields every subcommand registered, where a call without an argument would
    // give only those parsed, none so far. A command added above is thus known here too.
    for (const CLI::App* command : app.get_subcommands({})) commands.push_back(command->get_name());
    if (std::find(commands.begin(), commands.end(), argv[1]) == commands.end()) {
      std::string suggestion = Suggest(argv[1], commands);
      // With no suggestion the question is dropped: "'xyz' is not a command (see --help)".
      return Fail("'" + std::string(argv[1]) + "' is not a command" +
                  (suggestion.empty() ? "" : "; did you mean '" + suggestion + "'?") + " (see --help)");
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version too; exit prints their text and returns 0. Its various
    // codes for real errors all become kExitUnusable, so the exit statuses in the footers hold.
    return app.exit(e) == 0 ? kExitOk : kExitUnusable;
  }
  // An App converts to true when the parse met its subcommand.
  if (*runCommand) return RunCommand(run);
  if (*checkCommand) return CheckCommand(check);
  if (*explainCommand) return ExplainCommand(explain);
  if (*testCommand) return TestCommand(test);
  if (*diffCommand) return DiffCommand(diff);
  // Filled by hand, past the parser and its checks, so whatever run marks as required must be set
  // here; the other fields keep their defaults.
  RunOptions demo;
  std::string examples = Examples();
  demo.thresholds = examples + "/disks/sitthres.xml";
  demo.rows = examples + "/disks/disks.csv";
  demo.situations = {"DISK_LOW: FREE_PCT < 10"};
  demo.summary = true;
  // Shows the command with short paths for the reader; the run itself uses the directory Examples
  // found.
  std::cout << "vemcth run --situation 'DISK_LOW: FREE_PCT < 10' \\\n"
               "    --thresholds examples/disks/sitthres.xml --rows examples/disks/disks.csv\n\n";
  return RunCommand(demo);
}
