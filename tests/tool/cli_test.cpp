// The vemcth tool, the command line: help, options and exit statuses.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "nlohmann/json.hpp"
#include "tool/tool_support.h"

namespace {

// `vemcth help [COMMAND]` prints what --help prints, -V what --version does,
// and every line of help that describes a command or an option is a sentence.
TEST(VemcthHelp, HelpCommandVersionFlagAndSentences) {
  Result top = Vemcth("--help");
  ASSERT_EQ(top.status, 0);
  EXPECT_EQ(Vemcth("help").out, top.out);
  EXPECT_EQ(Vemcth("help").status, 0);
  EXPECT_THAT(top.out, HasSubstr("Usage: vemcth [OPTIONS] [COMMAND]"));
  Result version = Vemcth("--version");
  EXPECT_EQ(Vemcth("-V").out, version.out);
  EXPECT_EQ(Vemcth("-V").status, 0);
  std::vector<std::string> helps = {top.out};
  for (const char* command : {"run", "check", "explain", "test", "diff", "columns", "help", "demo"}) {
    SCOPED_TRACE(command);
    Result own = Vemcth(std::string(command) + " --help");
    Result asked = Vemcth(std::string("help ") + command);
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, own.out);
    EXPECT_THAT(own.out, HasSubstr(std::string("Usage: vemcth ") + command));
    helps.push_back(own.out);
  }
  // The help formatter puts a name in the first 30 columns and its
  // description after them, or on a line of its own when the name is longer.
  size_t described = 0;
  for (const std::string& help : helps) {
    std::stringstream in(help);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.back() == ':') {
        listing = line == "Options:" || line == "Positionals:" || line == "Commands:";
        continue;
      }
      if (!listing || line.size() <= 30 || line[29] != ' ' || line[30] == ' ') continue;
      std::string description = line.substr(30);
      SCOPED_TRACE(line);
      EXPECT_TRUE(isupper(static_cast<unsigned char>(description[0])));
      EXPECT_EQ(description.back(), '.');
      ++described;
    }
  }
  EXPECT_GT(described, 50u);
}

}  // namespace

namespace {

// --format FORMAT[=FILE] given for several formats: each is what a run of
// that format alone writes, its notes said once on standard error; a format
// given twice, or two on standard output, are refused.
TEST(VemcthCli, SeveralFormatsAreEachWrittenOnce) {
  const std::string dir = testing::TempDir() + "vemcth_formats_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string run = "run --thresholds " + Fixture("mistakes/no_such_column.xml") + " --rows " +
                          Fixture("rows/disks.csv") + " --situation 'DISK_LOW: FREE_PCT < 10'";
  Result alone = Vemcth(run);
  Result json = Vemcth(run + " --format json");
  Result sarif = Vemcth(run + " --format sarif");
  Result all = Vemcth(run + " --format table --format json=" + dir + "/rows.json --format sarif=" + dir + "/r.sarif");
  EXPECT_EQ(all.status, alone.status);
  EXPECT_EQ(all.out, alone.out);
  EXPECT_EQ(all.err, alone.err);  // the key on a column the rows lack, said once
  EXPECT_EQ(Slurp(dir + "/rows.json"), json.out);
  EXPECT_EQ(Slurp(dir + "/r.sarif"), sarif.out);
  // A file is made safe as standard output is: a test file's name with an
  // escape byte, which test's table leaves to the output, is shown, not raw.
  const std::string named = dir + "/h\x1b[2J.test.yaml";
  std::string body = Slurp(Fixture("tests/passing.test.yaml"));
  body.replace(body.find("shadowed.xml"), std::string("shadowed.xml").size(), Fixture("tests/shadowed.xml"));
  std::ofstream(named) << body;
  Result shown = Vemcth("test '" + named + "'");
  Vemcth("test '" + named + "' --format table=" + dir + "/table.txt");
  EXPECT_EQ(Slurp(dir + "/table.txt"), shown.out);
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
  EXPECT_THAT(shown.out, HasSubstr("h\\x1b[2J.test.yaml"));
  // Only files: nothing on standard output.
  EXPECT_EQ(Vemcth(run + " --format json=" + dir + "/only.json").out, "");
  EXPECT_EQ(Slurp(dir + "/only.json"), json.out);
  struct Refused {
    std::string formats, said;
  } refused[] = {
      {" --format json=" + dir + "/a --format json=" + dir + "/b", "vemcth: --format: json is given twice; each format is written once\n"},
      {" --format table --format json", "vemcth: --format: table and json both go to standard output; give all but one a file, FORMAT=FILE\n"},
  };
  for (const Refused& r : refused) {
    Result given = Vemcth(run + r.formats);
    EXPECT_EQ(given.status, 2);
    EXPECT_EQ(given.err, r.said);
    EXPECT_EQ(given.out, "");
  }
  // A run that gives up says so in every format it writes.
  Result failed = Vemcth("check " + dir + "/none.xml --format table --format sarif=" + dir + "/failed.sarif");
  EXPECT_EQ(failed.status, 2);
  nlohmann::json invocation = nlohmann::json::parse(Slurp(dir + "/failed.sarif"))["runs"][0]["invocations"][0];
  EXPECT_EQ(invocation["executionSuccessful"], false);
  EXPECT_EQ(invocation["toolExecutionNotifications"].size(), 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A project file gives every command in its folder and below what their
// options do not: the situations (also by name), the agent columns and the
// formats; an option given wins; a misspelt key, an unknown situation and a
// file another user may write are refused; a test file without situations
// takes the project's.
TEST(VemcthCli, AProjectFileGivesWhatTheOptionsDoNot) {
  const std::string dir = testing::TempDir() + "vemcth_project_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/hosts/web01");
  const std::string project = dir + "/vemcth.yaml";
  std::ofstream(project) << "situations:\n  DISK_LOW: FREE_PCT < 10\n  TMP_ONLY: FREE_PCT < 4\nby: MOUNT\n";
  std::filesystem::permissions(project, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                            std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const std::string inputs = " --thresholds " + Fixture("disks.xml") + " --rows " + Fixture("rows/disks.csv");
  const std::string given = " --situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 4' --by MOUNT";
  const std::string here = dir + "/hosts/web01";
  Result full = Vemcth("run" + inputs + given + " --format json");
  Result taken = VemcthIn(here, "run" + inputs + " --format json");
  EXPECT_EQ(taken.status, full.status) << taken.err;
  EXPECT_EQ(taken.out, full.out);
  // By name, and an option given wins over the file.
  EXPECT_EQ(VemcthIn(here, "run" + inputs + " --situation DISK_LOW --summary").out,
            Vemcth("run" + inputs + " --situation 'DISK_LOW: FREE_PCT < 10' --by MOUNT --summary").out);
  EXPECT_EQ(VemcthIn(here, "run" + inputs + " --situation 'OTHER: FREE_PCT < 1' --summary").out,
            Vemcth("run" + inputs + " --situation 'OTHER: FREE_PCT < 1' --by MOUNT --summary").out);
  Result unknown = VemcthIn(here, "run" + inputs + " --situation DISK_LO");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "vemcth: --situation 'DISK_LO': no situation of " +
                             std::filesystem::canonical(project).string() + " has that name; did you mean 'DISK_LOW'?\n");
  // explain shows one situation: the file's two are too many to choose from.
  EXPECT_EQ(VemcthIn(here, "explain" + inputs + " --row-number 1").status, 2);
  // A test file without situations of its own takes the project's.
  const std::string test = here + "/t.test.yaml";
  std::ofstream(test) << "thresholds: " << Fixture("disks.xml") << "\ncolumns: [MOUNT, FREE_PCT:int]\nrows:\n"
                      << "  - values: {MOUNT: /tmp, FREE_PCT: 3}\n    expect: {DISK_LOW: {fires: true}, TMP_ONLY: {fires: true}}\n";
  Result tested = Vemcth("test " + test);
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  // --config names another; what cannot be used is refused, at its line.
  const std::string other = dir + "/other.yaml";
  std::ofstream(other) << "situations:\n  DISK_LOW: FREE_PCT < 10\nsituatons: {}\n";
  Result misspelt = Vemcth("run" + inputs + " --config " + other);
  EXPECT_EQ(misspelt.status, 2);
  EXPECT_EQ(misspelt.err, "vemcth: " + other + ":3: unknown key 'situatons'; did you mean 'situations'? (known: "
                          "situations, by, time, item, fail-on, format)\n");
  Result missing = Vemcth("run" + inputs + " --config " + dir + "/none.yaml");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "vemcth: --config: " + dir + "/none.yaml: cannot open: No such file or directory\n");
  // A format the command does not write is refused as it would be on the command line.
  const std::string formats = dir + "/formats.yaml";
  std::ofstream(formats) << "format: [json, markdown]\n";
  Result markdown = Vemcth("run" + inputs + given + " --config " + formats);
  EXPECT_EQ(markdown.status, 2);
  EXPECT_EQ(markdown.err, "vemcth: " + formats + ": format: use table, json, html, sarif, github or gitlab, not 'markdown'\n");
  EXPECT_EQ(markdown.out, "");
  std::filesystem::permissions(project, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  Result planted = VemcthIn(here, "run" + inputs);
  EXPECT_EQ(planted.status, 2);
  EXPECT_THAT(planted.err, HasSubstr("a project file another user owns or may write is not read"));
  std::filesystem::remove_all(dir);
}

}  // namespace
