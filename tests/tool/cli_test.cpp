// The vemcth tool, the command line: help, options and exit statuses.
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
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
