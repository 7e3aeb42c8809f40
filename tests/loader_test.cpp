// Loading threshold files: the trees the reader builds, the loader's statuses,
// trace messages and agent-log entries, and odd input kept sound.
#include <errno.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "support/alloc_hooks.h"
#include "read_observer.h"
#include "support/loader_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Expected trees are written as NAME{...}: a key is COLUMN=value{children}, a threshold is
// COLUMN:text, and "~" stands where a node has no text at all, as opposed to an empty one.
// "(none)" means that no registered situation has the name. The registered count is kept apart
// from the trees because situations of the same name are each counted while a lookup by name shows
// just one.
struct TreeCase {
  const char* fixture;
  std::vector<std::pair<const char*, const char*>> trees;  // situation -> tree
  size_t registered;
};

TEST_F(LoaderTest, FixturesGiveTheirTrees) {
  const TreeCase cases[] = {
      {"one_situation.xml", {{"DISK_LOW", "DISK_LOW{FREE_PCT:10}"}}, 1},
      {"wrapper.xml", {{"S", "S{X:1}"}, {"T", "T{Y:2}"}}, 2},
      {"key_and_default.xml", {{"S", "S{K=v{X:5} =~{X:9}}"}}, 1},
      {"nested_keys.xml", {{"S", "S{A=1{B=2{C=3{X:1} Y:2} Z:3} W:4}"}}, 1},
      {"threshold_texts.xml",
       {{"content", "content{X:20}"},
        {"lines", "lines{X:20}"},
        {"blank", "blank{X:1 000}"},
        {"padded", "padded{X:75}"},
        {"white", "white{X:10}"},
        {"none", "none{X:}"},
        {"child", "child{X:9}"},
        {"pieces", "pieces{X:ab&c}"},
        {"nocolumn", "nocolumn{:3}"}},
       9},
      {"names_any_case.xml",
       {{"upper", "upper{DISK=/tmp{BUSY_PERCEN:5}}"}, {"mixed", "mixed{X:1}"}, {"first", "first{}"},
        {"keys", "keys{}"}, {"plural", "(none)"}},
       4},
      {"missing_attributes.xml", {{"DUMMY SIT", "DUMMY SIT{X:1}"}, {"", "{}"}, {"S", "S{DISK=~{X:1} =~{X:2}}"}}, 3},
      {"no_situations.xml", {}, 0},
      {"duplicate_names.xml", {{"S", "S{X:1}"}}, 2},  // both kept; the first definition applies
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    // A registry that exists is not loaded again, so without Forget() each later fixture would be
    // judged by the first one's trees.
    Forget();
    EXPECT_EQ(LoadFixture(c.fixture), 0);
    for (const auto& tree : c.trees) EXPECT_EQ(Tree(tree.first), tree.second) << tree.first;
    EXPECT_EQ(Registered(), c.registered);
  }
  // Checked once after the loop, which does not remove the log between fixtures: missing
  // attributes, unknown tags and duplicate names are matters for the trace and make no agent-log
  // entry.
  EXPECT_THAT(LogEntries(), ElementsAre());
}

// A default element is handled by the same start routine as a key, so one without attributes draws
// the key message. It still becomes a node, the "=~{X:9}" in this fixture's tree, and the load
// still gives 0.
TEST_F(LoaderTest, DefaultElementWithoutAttributesIsReportedOnce) {
  TraceCapture capture("error");
  ASSERT_EQ(LoadFixture("key_and_default.xml"), 0);
  EXPECT_THAT(capture.Texts(), ElementsAre("keyStart: key element specified without a column or value!"));
}

// An unknown element is reported at its start tag and again at its end tag, but its content is
// still read: the situations S and T inside this wrapper load normally. A load that stops before
// the end tag therefore shows the first message alone.
TEST_F(LoaderTest, WrapperElementCausesTwoUnmatchedMessages) {
  TraceCapture capture("error");
  ASSERT_EQ(LoadFixture("wrapper.xml"), 0);
  EXPECT_THAT(capture.Texts(), ElementsAre("startElement: Didn't find match for tag thresholds.",
                                           "endElement: Didn't find match for thresholds."));
}

// Missing attributes never fail the load: the status is 0 and the nodes are kept. The messages
// come in document order between the two for the wrapper. The two key messages match the two "=~"
// nodes in this fixture's tree, one with a column but no value and one with neither.
TEST_F(LoaderTest, MissingAttributesAreReported) {
  TraceCapture capture("error");
  ASSERT_EQ(LoadFixture("missing_attributes.xml"), 0);
  EXPECT_THAT(capture.Texts(),
              ElementsAre("startElement: Didn't find match for tag sits.",
                          "sitStart: situation element does not have a name attributes!",
                          "keyStart: key element specified without a column or value!",
                          "keyStart: key element specified without a column or value!",
                          "endElement: Didn't find match for sits."));
}

// Flow gives the entry and exit lines and detail gives the "Threshold = 10" line. The list is
// exact and ordered, so it also pins the call sequence: the parse runs inside the initializer, and
// a threshold's value is traced between threshEnd's entry and exit. A routine that returns a
// status shows it on its exit line, here 0x0.
TEST_F(LoaderTest, FlowAndDetailLevelsTraceTheReader) {
  TraceCapture capture("flow,detail");
  ASSERT_EQ(LoadFixture("one_situation.xml"), 0);
  EXPECT_THAT(capture.Texts(),
              ElementsAre("VEM_InitializePredicateParser entry", "parserData entry", "sitStart entry", "sitStart exit",
                          "threshStart entry", "threshStart exit", "threshEnd entry", "threshEnd: Threshold = 10",
                          "threshEnd exit", "sitEnd entry", "sitEnd exit", "parserData exit 0x0",
                          "VEM_InitializePredicateParser exit 0x0"));
}

TEST_F(LoaderTest, LongThresholdTextIsCutTo4001Characters) {
  std::string text(5000, 'x');
  // Index 4000 is the 4001st character, the last one kept. The "y" there makes a cut one too early
  // or one too late visible, which a run of equal characters would show by length alone.
  text[4000] = 'y';
  ASSERT_EQ(LoadText("<situation name=\"S\"><threshold column=\"c\">" + text + "</threshold></situation>"), 0);
  ConfigThreshKey* root = Root("S");
  ASSERT_NE(root, nullptr);
  auto* leaf = static_cast<const AbstractConfigThresh*>(*root->children().begin());
  EXPECT_EQ(std::string(leaf->text()), text.substr(0, 4001));
}

TEST_F(LoaderTest, UnsetVariableReadsSitthresInTheWorkingDirectory) {
  std::string dir = Temp("cwd");
  mkdir(dir.c_str(), 0700);
  WriteFile("cwd/sitthres.xml", "<situation name=\"HERE\"/>");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  unsetenv("MUZOV_THRESHOLDS");
  // The status is only stored here and is checked after the working directory is restored, so a
  // failed expectation cannot leave later tests running in the temporary directory.
  int32_t status = Initialize();
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Tree("HERE"), "HERE{}");
}

// The "%s" in the path must reach the trace as it stands. A file that cannot be opened is told in
// the trace only, not in the agent log, and still leaves a registry that is present but empty, so
// callers can look up situations and find none.
TEST_F(LoaderTest, MissingFileGivesErrnoAndAnEmptyRegistry) {
  TraceCapture capture("error");
  std::string path = Temp("no-such-dir/100%s.xml");
  EXPECT_EQ(Load(path), ENOENT);
  EXPECT_THAT(capture.Texts(), ElementsAre("parserData: Unable to open user threshold file: " + path));
  EXPECT_NE(registry_, nullptr);
  EXPECT_EQ(Registered(), 0u);
  EXPECT_THAT(LogEntries(), ElementsAre());
}

// Once a registry exists the load counts as done, even if the file could not be opened. The second
// Initialize() gives 0 rather than ENOENT, and the file written in between is not read. Compare
// NoStorageForTheRegistryLeavesItAbsentAndRetries, where no registry is kept and the next call
// does load.
TEST_F(LoaderTest, FileIsReadOnceEvenAfterAFailedFirstLoad) {
  std::string path = Temp("later.xml");
  remove(path.c_str());
  EXPECT_EQ(Load(path), ENOENT);
  WriteFile("later.xml", "<situation name=\"S\"/>");
  EXPECT_EQ(Initialize(), 0);
  EXPECT_EQ(Registered(), 0u);
}

TEST_F(LoaderTest, EmptyFileIsAParseErrorAtLineOne) {
  TraceCapture capture("error");
  std::string path = Fixture("empty.xml");
  // The 3 is the parser's own code, XML_ERROR_NO_ELEMENTS: a parse error is returned as the load's
  // status unchanged. The same text goes to the trace and, with its message number in front, to
  // the agent log.
  EXPECT_EQ(Load(path), 3);
  std::string text = "Parse error no element found in " + path + ", line 1";
  EXPECT_THAT(capture.Texts(), ElementsAre("parserData: " + text));
  EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX01 XML Parser: " + text));
  EXPECT_EQ(Registered(), 0u);
}

TEST_F(LoaderTest, ParseErrorKeepsTheSituationsCompletedBeforeIt) {
  TraceCapture capture("error");
  std::string path = Fixture("third_malformed.xml");
  EXPECT_EQ(Load(path), XML_ERROR_TAG_MISMATCH);
  EXPECT_EQ(Tree("A"), "A{X:1}");
  EXPECT_EQ(Tree("B"), "B{X:2}");
  EXPECT_EQ(Tree("C"), "(none)");
  EXPECT_EQ(Tree("D"), "(none)");
  std::string text = "Parse error mismatched tag in " + path + ", line 4";
  EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX01 XML Parser: " + text));
  EXPECT_THAT(capture.Texts(), ElementsAre("startElement: Didn't find match for tag sits.", "parserData: " + text));
}

// The trace level governs the trace alone: with "none" no trace line appears, yet the agent-log
// entry is still written. The root element is never closed, which the parser reports as
// XML_ERROR_NO_ELEMENTS at the final call.
TEST_F(LoaderTest, ParseErrorIsLoggedAtEveryTraceLevel) {
  TraceCapture capture("none");
  EXPECT_EQ(LoadText("<situation name=\"S\">"), XML_ERROR_NO_ELEMENTS);
  EXPECT_EQ(LogEntries().size(), 1u);
  EXPECT_TRUE(capture.lines().empty());
}

// If the path were ever used as a format string, these conversions would ask for arguments that
// are not there. Both the trace and the agent log must take it as plain data.
TEST_F(LoaderTest, PercentInThePathComesOutLiterally) {
  TraceCapture capture("error");
  std::string path = WriteFile("%s%d%n.xml", "<situation");
  EXPECT_EQ(Load(path), XML_ERROR_UNCLOSED_TOKEN);
  std::string text = "Parse error unclosed token in " + path + ", line 1";
  EXPECT_THAT(capture.Texts(), ElementsAre("parserData: " + text));
  EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX01 XML Parser: " + text));
}

TEST_F(LoaderTest, FileOfExactlyOneChunkEndsWithAnEmptyFinalChunk) {
  std::string head = "<situation name=\"S\"><threshold column=\"x\" value=\"1\"/></situation>";
  // The 7 is the length of "<!--" and "-->" together. The head is 65 characters, so 10168 blanks
  // bring the file to 10240, one full chunk. A full read does not reveal the end of the file, so
  // the parser gets its final call only after a second read that returns nothing.
  std::string xml = "<!--" + std::string(10240 - head.size() - 7, ' ') + "-->" + head;
  ASSERT_EQ(xml.size(), 10240u);
  EXPECT_EQ(LoadText(xml), 0);
  EXPECT_EQ(Tree("S"), "S{X:1}");
}

TEST_F(LoaderTest, SituationsSpanningChunksLoadWhole) {
  std::string xml = "<sits>";
  for (int i = 0; i < 2000; ++i) {
    xml += "<situation name=\"S" + std::to_string(i) + "\"><threshold column=\"x\">" + std::to_string(i) +
           "</threshold></situation>\n";
  }
  xml += "</sits>";
  // More than five chunks of text mean that chunk ends fall at arbitrary places inside tags, names
  // and values. The loop below samples every 111th situation, 0 to 1998, and compares name and
  // value, which would differ if a piece were lost or doubled at a chunk's end.
  ASSERT_GT(xml.size(), 5 * 10240u);
  EXPECT_EQ(LoadText(xml), 0);
  EXPECT_EQ(Registered(), 2000u);
  for (int i = 0; i < 2000; i += 111) {
    std::string name = "S" + std::to_string(i);
    EXPECT_EQ(Tree(name.c_str()), name + "{X:" + std::to_string(i) + "}");
  }
}

TEST_F(LoaderTest, ParseErrorTextIsCutToTheMessageBuffer) {
  std::string file = WriteFile("long.xml", "<situation");
  std::string dir = testing::TempDir();
  std::string path = dir;
  // Each "./" lengthens the path by two characters and still names the same file, so the loop ends
  // at 4090 or 4091. The words around the path add 38 more, which makes a message of at least 4128
  // characters, over the limit of 4095.
  std::string base = file.substr(dir.size());
  while (path.size() + base.size() < 4090) path += "./";  // under PATH_MAX, over the message buffer
  path += base;
  ASSERT_EQ(Load(path), XML_ERROR_UNCLOSED_TOKEN);
  std::vector<std::string> entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u);
  std::string prefix = "EMCTHX01 XML Parser: ";
  std::string full = "Parse error unclosed token in " + path + ", line 1";
  // The limit covers the message text alone: the prefix with the message number is not counted.
  // The text before the path takes 30 characters, so the cut falls inside the path and the line
  // number is lost.
  EXPECT_EQ(entries[0], prefix + full.substr(0, 4095));
}

// Without a registry there is nowhere to keep results, so registry_ stays null and the load is not
// marked as done. The second LoadFixture() needs no Forget() before it: it starts over and
// succeeds. The log still holds one entry after it, so the successful retry added nothing.
TEST_F(LoaderTest, NoStorageForTheRegistryLeavesItAbsentAndRetries) {
  if (!alloc_hooks::NewIsHooked()) GTEST_SKIP() << "operator new belongs to the sanitizer runtime here";

  TraceCapture capture("error");
  alloc_hooks::FailNextNew();
  EXPECT_EQ(LoadFixture("one_situation.xml"), VEM_STATUS_NO_STORAGE);
  EXPECT_EQ(registry_, nullptr);
  EXPECT_THAT(capture.Texts(), ElementsAre("VEM_InitializePredicateParser: Unable to allocate memory for sitlist."));
  EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX02 Loader: Storage ran out creating the situation registry for " +
                                        Fixture("one_situation.xml") + "; none of its thresholds is in force"));
  EXPECT_EQ(LoadFixture("one_situation.xml"), 0);
  EXPECT_EQ(Registered(), 1u);
  EXPECT_EQ(LogEntries().size(), 1u);
}

// The registry is created before the parser, so here it exists but is empty. That makes the load
// count as done: the Initialize() at the end gives 0 instead of trying again, unlike after a
// failure to create the registry itself.
TEST_F(LoaderTest, ParserThatCannotBeCreatedGivesNoStorage) {
  TraceCapture capture("error");
  alloc_hooks::FailNextParserCreate();
  EXPECT_EQ(LoadFixture("one_situation.xml"), VEM_STATUS_NO_STORAGE);
  EXPECT_THAT(capture.Texts(),
              ElementsAre("VEM_InitializePredicateParser: Unable to allocate memory for the XML parser."));
  EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX02 Loader: Storage ran out creating the XML parser for " +
                                        Fixture("one_situation.xml") + "; none of its thresholds is in force"));
  ASSERT_NE(registry_, nullptr);
  EXPECT_EQ(Root("DISK_LOW"), nullptr);
  EXPECT_EQ(Initialize(), 0);
}

// Only one situation is open at a time. T's start tag drops the unfinished S, and S's own end tag
// later finds nothing to register. The count of 2 is T and U, which shows that S neither came back
// nor was registered under another name.
TEST_F(LoaderTest, SituationNestedInAnotherStartsANewTree) {
  EXPECT_EQ(LoadFixture("nested_situation.xml"), 0);
  EXPECT_EQ(Tree("T"), "T{X:1}");
  EXPECT_EQ(Tree("S"), "(none)");  // abandoned at T's start, released
  EXPECT_EQ(Tree("U"), "U{U:1}");
  EXPECT_EQ(Registered(), 2u);
}

// A key or threshold found while no situation is open has no tree to join, so it leaves no node
// behind, neither in a situation that follows nor in one already registered.
TEST_F(LoaderTest, ElementsOutsideEverySituationHaveNoEffect) {
  EXPECT_EQ(LoadFixture("outside_situations.xml"), 0);
  EXPECT_EQ(Tree("S"), "S{Y:2}");
  EXPECT_EQ(Registered(), 1u);
}

TEST_F(LoaderTest, TextAfterAKeyInsideAThresholdRewritesNothing) {
  EXPECT_EQ(LoadFixture("key_inside_threshold.xml"), 0);
  // A threshold is a leaf and cannot hold children, so a key found inside one is attached to the
  // threshold's parent, after it: A=b follows X under DISK=/tmp. X and Y have empty text, not "~":
  // the text after the inner key became neither the threshold's nor the key's.
  EXPECT_EQ(Tree("S"), "S{DISK=/tmp{X: A=b{}} Y: =~{}}");
}

// Storage refused anywhere in a load: the element is ignored with its
// content, every situation completed stays, and the load says so in its status
// and in one agent-log entry instead of passing for a clean one.
TEST_F(LoaderTest, StorageRefusedAnywhereKeepsWhatCompletedAndSaysSo) {
  // An ignored element counts once, whatever it contains. When the node of key a is refused, its
  // threshold x and inner key b go with it, yet the count is 1 and S{Y:2} remains. When the
  // registry's bookkeeping is refused, that single refusal costs both situations, so the count is
  // 2.
  const std::string xml =
      "<sits><situation name=\"S\"><key column=\"a\" value=\"1\"><threshold column=\"x\" value=\"1\"/>"
      "<key column=\"b\" value=\"2\"/></key><threshold column=\"y\" value=\"2\"/></situation>"
      "<situation name=\"T\"><threshold column=\"z\" value=\"3\"/></situation></sits>";
  const std::string key = "keyStart: Unable to allocate memory for key element; it is ignored with its content.";
  const std::string situation = "sitEnd: Unable to allocate memory for a situation; it is ignored.";
  struct Case {
    const char* name;
    bool byNew;  // refuse the n-th nothrow operator new, else the n-th malloc of a text
    int n;
    const char* s;
    const char* t;
    int ignored;
    std::vector<std::string> trace;  // between the wrapper's unmatched messages
  } cases[] = {
      // Nothrow allocations in order: the registry, its bookkeeping, the root, the key.
      {"a key's node", true, 4, "S{Y:2}", "T{Z:3}", 1, {key}},
      {"the registry's bookkeeping", true, 2, "(none)", "(none)", 2, {situation, situation}},
      // Texts in order: the situation's name, the key's value, the threshold's.
      {"a situation's name", false, 1, "(none)", "T{Z:3}", 1, {situation}},
      {"a key's value", false, 2, "S{Y:2}", "T{Z:3}", 1, {key}},
      {"a threshold's value", false, 3, "S{A=1{B=2{}} Y:2}", "T{Z:3}", 1,
       {"threshStart: Unable to allocate memory for threshold element; it is ignored."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This skips just the cases that need operator new; the malloc cases still run under a
    // sanitizer, which is why it is not a skip of the whole test.
    if (c.byNew && !alloc_hooks::NewIsHooked()) continue;  // operator new belongs to the sanitizer runtime
    Forget();
    // The log is appended to across loads, so it is removed for each case to let the check below
    // demand exactly one entry.
    remove(logPath_.c_str());
    TraceCapture capture("error");
    std::string path = WriteFile("refused.xml", xml);
    if (c.byNew) {
      alloc_hooks::FailNthNew(c.n);
    } else {
      alloc_hooks::FailNthMalloc(c.n);
    }
    EXPECT_EQ(Load(path), VEM_STATUS_NO_STORAGE);
    EXPECT_EQ(Tree("S"), c.s);
    EXPECT_EQ(Tree("T"), c.t);
    EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX02 Loader: Storage ran out loading " + path +
                                          "; elements ignored: " + std::to_string(c.ignored)));
    std::vector<std::string> trace = {"startElement: Didn't find match for tag sits."};
    trace.insert(trace.end(), c.trace.begin(), c.trace.end());
    trace.push_back("endElement: Didn't find match for sits.");
    EXPECT_EQ(capture.Texts(), trace);
  }
}

// Storage refused at any one allocation of a small load, or at every one from
// there on, with the agent log in a file and on standard error: the load never
// aborts, and it is either whole (status 0, every tree, no entry) or it says
// so in exactly one entry of its own. The log needs no storage, so the entry
// gets out even when every allocation fails.
TEST_F(LoaderTest, EveryRefusedAllocationOfALoadIsToldOnce) {
  const std::string xml =
      "<sits><situation name=\"S\"><key column=\"a\" value=\"1\"><threshold column=\"x\">1</threshold></key>"
      "<default><threshold column=\"x\" value=\"2\"/></default></situation>"
      "<situation name=\"T\"><threshold column=\"z\" value=\"3\"/></situation></sits>";
  std::string path = WriteFile("small.xml", xml);
  ASSERT_EQ(Load(path), 0);
  // The load with nothing refused is the measure for all the others: a result either equals this
  // text or must be reported as incomplete.
  const std::string whole = Tree("S") + Tree("T");
  ASSERT_EQ(whole, "S{A=1{X:1} =~{X:2}}T{Z:3}");
  const std::string storage = "EMCTHX02 Loader: Storage ran out ";
  const std::vector<std::string> fixed = {
      storage + "creating the situation registry for " + path + "; none of its thresholds is in force",
      storage + "creating the XML parser for " + path + "; none of its thresholds is in force",
      storage + "opening " + path + "; none of its thresholds is in force",
  };
  const std::string ignored = storage + "loading " + path + "; elements ignored: ";
  std::string stderrPath = Temp("stderr.log");
  for (bool onStandardError : {false, true}) {
    for (bool persistent : {false, true}) {
      int points = 0;
      // There is no fixed number of allocation points. Each pass refuses the n-th one, or all from
      // the n-th on, and the loop ends at the first n the load never reaches, which PointFailed()
      // reports as false.
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(onStandardError ? "standard error" : "file") + (persistent ? ", from point " : ", point ") +
                     std::to_string(n));
        Forget();
        remove(logPath_.c_str());
        if (onStandardError) unsetenv("VEM32_AGENT_LOG");
        // With VEM32_AGENT_LOG unset, the agent log goes to standard error, so descriptor 2 is
        // pointed at a file during the load and restored right after it. Opening with "w" empties
        // the file for each point, as the remove() above does for the ordinary log.
        int savedStderr = dup(STDERR_FILENO);
        if (onStandardError) {
          FILE* log = fopen(stderrPath.c_str(), "w");
          ASSERT_NE(log, nullptr);
          dup2(fileno(log), STDERR_FILENO);
          // Closing the stream gives up only its own descriptor; the copy made by dup2 keeps the
          // file open as standard error.
          fclose(log);
        }
        // Refusals are switched on just before the load and off just after it. The strings,
        // environment changes and log reading of the test allocate too and would otherwise fail or
        // use up points meant for the load.
        alloc_hooks::FailPoint(n, persistent);
        int32_t status = Initialize();
        bool failed = alloc_hooks::PointFailed();
        alloc_hooks::StopFailing();
        dup2(savedStderr, STDERR_FILENO);
        close(savedStderr);
        if (onStandardError) setenv("VEM32_AGENT_LOG", logPath_.c_str(), 1);
        std::vector<std::string> entries = LogEntries(onStandardError ? stderrPath : logPath_);
        if (!failed) {  // past the load's last point
          EXPECT_EQ(status, 0);
          break;
        }
        ++points;
        // A refused allocation that the load can do without may end in status 0, but then nothing
        // may be missing and nothing logged.
        if (status == 0) {
          EXPECT_EQ(Tree("S") + Tree("T"), whole);
          EXPECT_THAT(entries, ElementsAre());
          continue;
        }
        EXPECT_TRUE(status == VEM_STATUS_NO_STORAGE || status == ENOMEM) << status;
        ASSERT_EQ(entries.size(), 1u);
        // The entry must be one of the three fixed ones, or the "elements ignored" one with
        // nothing but digits after its prefix. An entry with further text, or from another source,
        // is not accepted.
        bool known = std::find(fixed.begin(), fixed.end(), entries[0]) != fixed.end() ||
                     (entries[0].compare(0, ignored.size(), ignored) == 0 &&
                      entries[0].find_first_not_of("0123456789", ignored.size()) == std::string::npos);
        EXPECT_TRUE(known) << entries[0];
        // The opposite direction: a load that reports exhausted storage must really lack
        // something, so a complete result with a failure status is also an error.
        EXPECT_NE(Tree("S") + Tree("T"), whole);
      }
      // Guards against a test that passes because the hooks never fired and the loop ended at its
      // first pass.
      EXPECT_GT(points, 10);
    }
  }
}

// A file rewritten in place while it is read ends the load before the chunk
// that shows the change is parsed: what is registered is the old contents'
// and the agent log says so. A file replaced by rename is read whole from the
// old one.
TEST_F(LoaderTest, AFileThatChangesWhileItIsReadEndsTheLoad) {
  std::string old = "<sits><situation name=\"S\"><threshold column=\"x\" value=\"1\"/></situation>";
  // S lies wholly in the first chunk. The comment of 20480 blanks puts T at offset 20558, in the
  // third chunk, so a change made before the second read comes after S is registered and before T
  // is seen.
  old += "<!--" + std::string(2 * 10240, ' ') + "--><situation name=\"T\"/></sits>";
  const std::string fresh = "<sits><situation name=\"NEW\"><threshold column=\"y\" value=\"2\"/></situation></sits>";
  struct Change {
    const char* name;
    void (*apply)(const std::string& path, const std::string& fresh);
    int32_t status;
    const char* t;
  } changes[] = {
      {"rewritten, another size",
       [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; },
       VEM_STATUS_FILE_CHANGED, "(none)"},
      {"touched, the same size",
       [](const std::string& path, const std::string&) {
         // Only the modification time is moved; the access time is left as it was. The size and
         // the bytes are unchanged, so the change can be noticed by the time stamp alone, without
         // comparing sizes.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       VEM_STATUS_FILE_CHANGED, "(none)"},
      {"replaced by rename",
       [](const std::string& path, const std::string& text) {
         // The rename puts a new file under the path, while the loader's open descriptor still
         // refers to the old one. That file did not change, so the load ends with 0, finds T and
         // never sees NEW.
         std::string other = path + ".new";
         std::ofstream(other, std::ios::binary) << text;
         ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
       },
       0, "T{}"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Forget();
    remove(logPath_.c_str());
    std::string path = WriteFile("changing.xml", old);
    setenv("MUZOV_THRESHOLDS", path.c_str(), 1);
    // The hook takes a plain function and a context pointer, so the lambda can capture nothing and
    // what it needs travels in this struct. It lives on the stack and has to outlast the
    // Initialize() below, during which the hook runs.
    struct Action {
      const Change* change;
      std::string path;
      std::string fresh;
    } action{&c, path, fresh};
    alloc_hooks::ResetReads();
    alloc_hooks::BeforeNthRead(
        2, [](void* context) {
          auto* a = static_cast<Action*>(context);
          a->change->apply(a->path, a->fresh);
        },
        &action);
    EXPECT_EQ(Initialize(), c.status);
    EXPECT_EQ(Tree("S"), "S{X:1}");
    EXPECT_EQ(Tree("T"), c.t);
    EXPECT_EQ(Tree("NEW"), "(none)");
    if (c.status == 0) {
      EXPECT_THAT(LogEntries(), ElementsAre());
      continue;
    }
    int count = 0;
    const alloc_hooks::ParseCall* calls = alloc_hooks::ParseCalls(&count);
    // One parse call, not marked final: the chunk read after the change was not handed to the
    // parser, and no closing call was made that would have reported the cut document as a parse
    // error.
    EXPECT_EQ(std::vector<alloc_hooks::ParseCall>(calls, calls + count),
              (std::vector<alloc_hooks::ParseCall>{{10240, false}}));
    EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX03 Loader: " + path +
                                          " changed while it was read; reading stopped, and only the situations "
                                          "completed before the change are in force"));
  }
}

// A read that fails ends the load with its error number: what came before it
// was parsed and stays, the parser never judges a file cut short, and the
// agent log says what is not in force.
TEST_F(LoaderTest, ReadErrorEndsTheLoadWithItsErrorNumber) {
  std::string xml = "<sits><situation name=\"S\"><threshold column=\"x\" value=\"1\"/></situation>";
  xml += "<!--" + std::string(2 * 10240, ' ') + "--><situation name=\"T\"/></sits>";
  std::string path = WriteFile("cut.xml", xml);
  struct Case {
    int failingRead;
    const char* s;
    std::vector<alloc_hooks::ParseCall> parsed;
  } cases[] = {
      {1, "(none)", {}},
      {2, "S{X:1}", {{10240, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failingRead);
    Forget();
    remove(logPath_.c_str());
    TraceCapture capture("error");
    alloc_hooks::ResetReads();
    alloc_hooks::FailNthRead(c.failingRead, EIO);
    EXPECT_EQ(Load(path), EIO);
    // The count equals the failing read, so the loader neither retries after an error nor reads on
    // past it.
    EXPECT_EQ(alloc_hooks::Reads(), c.failingRead);
    int count = 0;
    const alloc_hooks::ParseCall* calls = alloc_hooks::ParseCalls(&count);
    EXPECT_EQ(std::vector<alloc_hooks::ParseCall>(calls, calls + count), c.parsed);
    EXPECT_EQ(Tree("S"), c.s);
    EXPECT_EQ(Tree("T"), "(none)");
    std::vector<std::string> trace;
    if (c.failingRead > 1) trace.push_back("startElement: Didn't find match for tag sits.");
    trace.push_back("parserData: Unable to read user threshold file: " + path);
    EXPECT_EQ(capture.Texts(), trace);
    EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX03 Loader: Unable to read " + path +
                                          ": Input/output error; reading stopped, and only the situations "
                                          "completed before it are in force"));
  }
}

// A read that fails with bytes in hand: those bytes are parsed, and what they
// complete stays; nothing after them is judged.
TEST_F(LoaderTest, AReadThatFailsWithBytesInHandParsesThoseBytes) {
  std::string xml = "<sits><situation name=\"S\"><threshold column=\"x\" value=\"1\"/></situation>"
                    "<situation name=\"T\"><threshold column=\"y\" value=\"2\"/></situation></sits>";
  std::string path = WriteFile("partial.xml", xml);
  // S ends at offset 71 and five more characters, "<situ", make 76 bytes delivered before the
  // error. Had they been given as the final call, the half tag would have been an unclosed token
  // and its code would have replaced EIO.
  size_t kept = xml.find("<situation name=\"T\"") + 5;  // S whole, T begun
  alloc_hooks::ResetReads();
  alloc_hooks::FailNthRead(1, EIO, kept);
  EXPECT_EQ(Load(path), EIO);
  EXPECT_EQ(Tree("S"), "S{X:1}");
  EXPECT_EQ(Tree("T"), "(none)");
  int count = 0;
  const alloc_hooks::ParseCall* calls = alloc_hooks::ParseCalls(&count);
  EXPECT_EQ(std::vector<alloc_hooks::ParseCall>(calls, calls + count),
            (std::vector<alloc_hooks::ParseCall>{{static_cast<int>(kept), false}}));  // never the final call
}

// A threshold's content, not its value=, whose copy is refused: the leaf has
// no text, fails at every row, and the load says storage ran out.
TEST_F(LoaderTest, AThresholdsContentWhoseCopyIsRefusedIsTold) {
  std::string path = WriteFile("content.xml", "<situation name=\"S\"><threshold column=\"x\">15</threshold></situation>");
  ASSERT_EQ(Load(path), 0);
  // Which malloc copies the content is not assumed: the loop refuses each of the first four in
  // turn and recognises the right one by its result, S{X:~}. A refused value= drops the threshold
  // altogether, while here the leaf stays without text; either way one ignored element is counted.
  for (int n = 1; n <= 4; ++n) {
    Forget();
    remove(logPath_.c_str());
    alloc_hooks::FailNthMalloc(n);
    int32_t status = Initialize();
    if (Tree("S") != "S{X:~}") continue;  // another allocation than the content's copy
    EXPECT_EQ(status, VEM_STATUS_NO_STORAGE);
    EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX02 Loader: Storage ran out loading " + path + "; elements ignored: 1"));
    return;
  }
  ADD_FAILURE() << "no allocation refused left the leaf without its text";
}

// Text after a key too deep to keep, inside a threshold, goes nowhere, as
// after a key kept there: it never becomes the threshold's text (the text
// before the key ended with the key's start tag, as every start tag ends it).
TEST_F(LoaderTest, TextAfterATooDeepKeyInsideAThresholdGoesNowhere) {
  std::string xml = "<situation name=\"S\">";
  // The situation's root is itself a level, so VEM_MAX_TREE_DEPTH - 1 keys fill the tree. The
  // threshold still fits as a leaf, and the key inside it is the first one too deep. The "5" ended
  // with that key's start tag and the "7" has no owner, so X is empty.
  for (int i = 0; i < VEM_MAX_TREE_DEPTH - 1; ++i) xml += "<key column=\"c\" value=\"" + std::to_string(i) + "\">";
  xml += "<threshold column=\"x\">5<key column=\"d\" value=\"e\"/>7</threshold>";
  for (int i = 0; i < VEM_MAX_TREE_DEPTH - 1; ++i) xml += "</key>";
  xml += "</situation>";
  EXPECT_EQ(LoadText(xml), 0);
  EXPECT_THAT(Tree("S"), HasSubstr("{X:}"));
  EXPECT_THAT(Tree("S"), testing::Not(HasSubstr("X:7")));
}

// Where a read chunk ends inside a threshold's text, the text is what it would
// be anywhere else: the blank "1 000" holds stays, whichever side of the end it falls.
TEST_F(LoaderTest, TextAcrossTheEndOfAReadChunkIsWhole) {
  const std::string head = "<situation name=\"S\"><threshold column=\"x\">";
  for (size_t before : {size_t{1}, size_t{2}}) {  // the chunk ends after "1" or after "1 "
    SCOPED_TRACE(before);
    // The padding places the "1" at offset 10240 - before. With 1 the first chunk ends between the
    // digit and the blank, with 2 it ends after the blank. Both must give "1 0002": the blank
    // inside the line stays, while the line feed and the indentation after it are dropped.
    std::string padding = "<!--" + std::string(10240 - before - head.size() - 7, ' ') + "-->";
    std::string xml = padding + head + "1 000\n  2</threshold></situation>";
    ASSERT_EQ(xml.find("1 000"), 10240 - before);
    EXPECT_EQ(LoadText(xml), 0);
    EXPECT_EQ(Tree("S"), "S{X:1 0002}");
  }
}

// Regular files are read in chunks of 10240 bytes: the short read is the final
// parse call, and a parse error stops the reading at once.
TEST_F(LoaderTest, ReadsEndAtTheShortReadOrTheFirstParseError) {
  std::string situation = "<situation name=\"S\"/>";
  struct Case {
    const char* name;
    std::string xml;
    int32_t status;
    int reads;
    std::vector<alloc_hooks::ParseCall> parsed;
  } cases[] = {
      {"a short last read", "<!--" + std::string(10240 + 100 - 7 - situation.size(), ' ') + "-->" + situation, 0, 2,
       {{10240, false}, {100, true}}},
      {"exactly one chunk", "<!--" + std::string(10240 - 7 - situation.size(), ' ') + "-->" + situation, 0, 2,
       {{10240, false}, {0, true}}},
      {"an early parse error", "<sits><<" + std::string(3 * 10240, ' ') + "</sits>", XML_ERROR_INVALID_TOKEN, 1,
       {{10240, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    std::string path = WriteFile("chunks.xml", c.xml);
    alloc_hooks::ResetReads();
    EXPECT_EQ(Load(path), c.status);
    EXPECT_EQ(alloc_hooks::Reads(), c.reads);
    int count = 0;
    const alloc_hooks::ParseCall* calls = alloc_hooks::ParseCalls(&count);
    EXPECT_EQ(std::vector<alloc_hooks::ParseCall>(calls, calls + count), c.parsed);
  }
}

TEST_F(LoaderTest, KeysNestedTooDeepAreIgnoredWithTheirContent) {
  TraceCapture capture("error");
  std::string xml = "<situation name=\"S\">";
  // The root and keys 0 to 62 make the 64 levels kept. Key 63 is the first ignored and the only
  // one reported: keys 64 to 69 and threshold x are inside it and go silently. Threshold y comes
  // after all the keys have closed and must join the root again, which shows that the ignored
  // levels are counted back correctly.
  for (int i = 0; i < 70; ++i) xml += "<key column=\"c\" value=\"" + std::to_string(i) + "\">";
  xml += "<threshold column=\"x\" value=\"1\"/>";
  for (int i = 0; i < 70; ++i) xml += "</key>";
  xml += "<threshold column=\"y\" value=\"2\"/></situation>";
  EXPECT_EQ(LoadText(xml), 0);
  int depth = 0;
  const AbstractConfigThresh* node = Root("S");
  ASSERT_NE(node, nullptr);
  // Follows the first child from level to level. The cast gives null on a threshold and ends the
  // walk, and an empty key ends it by the break, as C=62 does here. The root is counted, so the
  // result compares directly with the limit.
  while (auto* key = dynamic_cast<const ConfigThreshKey*>(node)) {
    ++depth;
    if (key->children().empty()) break;
    node = *key->children().begin();
  }
  EXPECT_EQ(depth, VEM_MAX_TREE_DEPTH);
  std::string tree = Tree("S");
  EXPECT_NE(tree.find("C=62{}"), std::string::npos);
  EXPECT_THAT(tree, testing::EndsWith("}} Y:2}"));
  EXPECT_THAT(capture.Texts(),
              ElementsAre("keyStart: key element nested deeper than 64 levels; it is ignored with its content."));
}

}  // namespace

// What the reader tells an observer, from its own parse: every start tag with
// its place and fate, cut texts, registrations, releases, and the parse error.
class ObservedLoadTest : public LoaderTest, public vemcth::ReadObserver {
 protected:
  // Loads `source` into the test's registry, observed.
  int32_t LoadObserved(vemcth::Source* source) {
    Forget();
    // The registry is made here and handed to Load() directly, so that this object can be passed
    // as the observer. Keeping it in registry_ lets the helpers of LoaderTest look into it as
    // after an ordinary load.
    registry_ = vemcth::Registry::Create();
    return vemcth::Load(source, registry_, this);
  }
  // Hides the base class's function of the same name, so tests of this class load with the
  // observer attached. The source is a local and has to live until LoadObserved() returns.
  int32_t LoadText(const std::string& xml) {
    std::string path = WriteFile("observed.xml", xml);
    vemcth::FileSource source(path.c_str());
    return LoadObserved(&source);
  }
  void Element(const vemcth::ElementEvent& e) override {
    // Indexed by the numeric value of the fate, so the words must stay in the order of that
    // enumeration.
    static const char* const kFates[] = {"node", "unknown", "outside", "too deep", "no storage", "inside ignored"};
    events.push_back(std::to_string(e.place.line) + ":" + std::to_string(e.place.column) + " " + e.tag + " " +
                     kFates[static_cast<int>(e.fate)] + (e.column != nullptr ? std::string(" column=") + e.column : "") +
                     (e.place.context != nullptr && e.place.context[e.place.offset] == '<' ? "" : " (no context)"));
  }
  // End tags are not recorded, so the expected lists contain start tags and results only.
  void ElementEnd(int) override {}
  void TextCut(const AbstractConfigThresh* leaf, size_t length) override {
    events.push_back("cut " + std::to_string(length) + " to " + std::to_string(strlen(leaf->text())));
  }
  void Registered(ConfigThreshKey* root) override { events.push_back(std::string("registered ") + root->text()); }
  void Released(const ConfigThreshKey* root, vemcth::Dropped why) override {
    events.push_back(std::string("released ") + (root->text() != nullptr ? root->text() : "~") + " " +
                     std::to_string(static_cast<int>(why)));
  }
  void ParseError(int code, const vemcth::Place& place) override {
    events.push_back("error " + std::to_string(code) + " at " + std::to_string(place.line) + ":" +
                     std::to_string(place.column));
  }
  void ReadFailed(int error) override { events.push_back("read failed " + std::to_string(error)); }
  void Comment(const char* text, const vemcth::Place& place) override {
    // The comment's text keeps its own blanks, which is why no separator is added: "<!-- a note
    // -->" gives "comment a note " with a blank at the end.
    events.push_back(std::to_string(place.line) + ":" + std::to_string(place.column) + " comment" + text);
  }
  // One list for all callbacks, so comparing it also checks the order in which different kinds of
  // events arrive.
  std::vector<std::string> events;
};

TEST_F(ObservedLoadTest, ReportsPlacesAndFatesFromTheModulesOwnParse) {
  EXPECT_EQ(LoadText("<sits>\n"
                     "  <threshold column=\"X\" value=\"1\"/>\n"
                     "  <situation name=\"A\"><kye column=\"M\"/>\n"
                     "    <key column=\"Mount\" value=\"/\"><threshold column=\"F\">" + std::string(4005, '7') +
                     "</threshold></key>\n"
                     "  <situation name=\"B\"></situation></situation>\n"
                     "  <situation name=\"C\"><!-- a note --><key></sits>\n"),
            XML_ERROR_TAG_MISMATCH);
  EXPECT_THAT(events, ElementsAre("1:1 sits unknown", "2:3 threshold outside column=X", "3:3 situation node",
                                  "3:23 kye unknown", "4:5 key node column=Mount", "4:35 threshold node column=F",
                                  "cut 4005 to 4001", "released A 0", "5:3 situation node", "registered B",
                                  "6:3 situation node", "6:23 comment a note ", "6:38 key node", "error 7 at 6:45",
                                  "released C 2"));
}

// Every document, fed from memory in pieces of 1 byte, of odd sizes and of a
// whole read chunk, gives what the file gives: the same status, trees, trace,
// agent-log entries and observed events. Expat may split text at any piece's
// end; the reader must not care.
TEST_F(ObservedLoadTest, EveryPieceSizeGivesWhatTheFileGives) {
  std::vector<std::string> documents;
  for (const char* fixture : {"one_situation.xml", "wrapper.xml", "key_and_default.xml", "nested_keys.xml",
                              "threshold_texts.xml", "names_any_case.xml", "missing_attributes.xml",
                              "no_situations.xml", "duplicate_names.xml", "empty.xml", "third_malformed.xml",
                              "nested_situation.xml", "outside_situations.xml", "key_inside_threshold.xml",
                              "check_findings.xml", "disks.xml"}) {
    std::ifstream file(Fixture(fixture), std::ios::binary);
    documents.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  documents.push_back("<situation name=\"S\"><threshold column=\"x\">5\n0 &amp; 1 000<!-- c -->7</threshold>"
                      "<threshold column=\"y\">" + std::string(5000, '9') + "</threshold></situation>");
  // The attribute of over 30000 characters is a single token that spans several chunks, so the
  // parser has to wait across many pieces for its end. The document then breaks off inside B,
  // which brings a parse error and its place into the comparison as well.
  documents.push_back("<sits><situation name=\"A\"><key column=\"m\" value=\"/" + std::string(30000, 'a') +
                      "\"><threshold column=\"f\" value=\"1\"/></key></situation><situation name=\"B\">");
  struct Seen {
    int32_t status;
    std::string trees;
    std::vector<std::string> trace, log, events;
  };
  // The same path serves the file and the memory source, because it appears in trace messages and
  // log entries that are compared word for word.
  std::string path = Temp("pieces.xml");
  auto load = [&](vemcth::Source* source) {
    remove(logPath_.c_str());
    events.clear();
    TraceCapture capture("all");
    Seen seen;
    seen.status = LoadObserved(source);
    // Goes through the registry itself rather than looking up names, so the order of registration
    // and situations with the same name are compared too.
    for (const ConfigThreshKey* root : *registry_) seen.trees += Dump(root) + "\n";
    seen.trace = capture.Texts();
    seen.log = LogEntries();
    seen.events = events;
    return seen;
  };
  for (size_t d = 0; d < documents.size(); ++d) {
    SCOPED_TRACE(d);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is opened for reading.
    std::ofstream(path, std::ios::binary) << documents[d];
    vemcth::FileSource file(path.c_str());
    Seen whole = load(&file);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{333}, size_t{4097}, size_t{10240}}) {
      SCOPED_TRACE(piece);
      vemcth::MemorySource memory(path.c_str(), documents[d].data(), documents[d].size(), piece);
      alloc_hooks::ResetReads();
      Seen pieces = load(&memory);
      // The parser was given pieces, not the document at once: its first call had at most one piece.
      int calls = 0;
      const alloc_hooks::ParseCall* parsed = alloc_hooks::ParseCalls(&calls);
      // Even the empty document must cause a parse call, since only the final call lets the parser
      // report that no element was found.
      ASSERT_GT(calls, 0);
      EXPECT_LE(static_cast<size_t>(parsed[0].length), piece);
      if (documents[d].size() > piece) {
        EXPECT_GT(calls, 1);
      }
      EXPECT_EQ(pieces.status, whole.status);
      EXPECT_EQ(pieces.trees, whole.trees);
      EXPECT_EQ(pieces.trace, whole.trace);
      EXPECT_EQ(pieces.log, whole.log);
      EXPECT_EQ(pieces.events, whole.events);
    }
  }
}
