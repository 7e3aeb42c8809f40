// Threshold files that are hostile, broken or strange: the loader keeps the
// agent running, keeps every situation completed before a fault, and says
// what was wrong.
#include <dirent.h>
#include <expat.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apply.h"
#include "gmock/gmock.h"
#include "predicate_model.h"
#include "support/alloc_hooks.h"
#include "support/loader_fixture.h"
#include "table_agent.h"
#include "vemcth/configurable_predicate.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const char kFirst[] = "<situation name=\"FIRST\"><threshold column=\"FREE_PCT\" value=\"20\"/></situation>";

// Runs `body` on a thread with a 256 KiB stack, as agents often give their threads.
void OnSmallStack(void (*body)(void*), void* argument) {
  struct Call {
    void (*body)(void*);
    void* argument;
  } call{body, argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* c) -> void* {
                  auto* call = static_cast<Call*>(c);
                  call->body(call->argument);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

class HostileTest : public LoaderTest {};

struct DeepLoad {
  std::string path;
  int32_t status;
  int fires;
};

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(HostileTest, NestingAHundredThousandDeepOnASmallStack) {
  for (const char* element : {"key", "unknown"}) {
    SCOPED_TRACE(element);
    TraceCapture capture("error");
    std::string open = std::string("<") + element + " column=\"MOUNT\" value=\"/tmp\">";
    std::string close = std::string("</") + element + ">";
    std::string xml = "<situation name=\"DEEP\"><threshold column=\"FREE_PCT\" value=\"20\"/>";
    xml.reserve(xml.size() + 100000 * (open.size() + close.size()) + 100);
    for (int i = 0; i < 100000; ++i) xml += open;
    xml += "<threshold column=\"FREE_PCT\" value=\"30\"/>";
    for (int i = 0; i < 100000; ++i) xml += close;
    xml += "</situation>";
    DeepLoad deep{WriteFile("deep.xml", xml), -1, -1};
    OnSmallStack(
        [](void* d) {
          auto* deep = static_cast<DeepLoad*>(d);
          setenv("MUZOV_THRESHOLDS", deep->path.c_str(), 1);
          vemcth::Registry* registry = nullptr;
          deep->status = vemcth::InitializeOnce(&registry);
          standin::TableAgent agent;
          agent.AddColumn("MOUNT", standin::ColumnType::kText);
          agent.AddColumn("FREE_PCT", standin::ColumnType::kInteger);
          agent.AddRow({"/tmp", "25"}, nullptr);
          std::string error;
          ZOV_Situation situation{};
          snprintf(situation.name, sizeof situation.name, "DEEP");
          ZOV_Predicate* predicate = vemcth::GetPredicate(
              registry, &situation, new standin::ConditionPredicate(standin::CompileCondition(agent, "FREE_PCT < 10", &error)));
          deep->fires = predicate->CheckForException(&agent, agent.Row(0));
          delete predicate;
          delete registry;  // releasing the deepest tree takes the small stack too
        },
        &deep);
    EXPECT_EQ(deep.status, 0);
    if (std::string(element) == "key") {
      // The inner threshold lies below the 64 levels kept, so only 20 is written: 25 < 20 fails.
      EXPECT_EQ(deep.fires, 0);
      EXPECT_THAT(capture.Texts(),
                  ElementsAre("keyStart: key element nested deeper than 64 levels; it is ignored with its content."));
    } else {
      // Unknown elements are read through: the inner threshold belongs to the root and writes 30.
      EXPECT_EQ(deep.fires, 1);
    }
  }
}

TEST_F(HostileTest, HundredMegabyteTextAndAttribute) {
  std::string huge(100 * 1024 * 1024, '7');
  alloc_hooks::ResetLargestRealloc();
  EXPECT_EQ(LoadText(std::string("<sits>") + kFirst + "<situation name=\"TEXT\"><threshold column=\"FREE_PCT\">" +
                     huge + "</threshold></situation></sits>"),
            0);
  EXPECT_EQ(Tree("FIRST"), "FIRST{FREE_PCT:20}");
  EXPECT_EQ(Tree("TEXT"), "TEXT{FREE_PCT:" + huge.substr(0, 4001) + "}");
  EXPECT_LE(alloc_hooks::LargestRealloc(), 4u * 10240);  // text comes in pieces: nothing large is held
  alloc_hooks::ResetLargestRealloc();
  EXPECT_EQ(LoadText(std::string("<sits>") + kFirst + "<situation name=\"ATTR\"><key column=\"MOUNT\" value=\"" +
                     huge + "\"/></situation></sits>"),
            0);
  ConfigThreshKey* root = Root("ATTR");
  ASSERT_NE(root, nullptr);
  // What was held for the parser never exceeds the token by more than a few chunks.
  EXPECT_LE(alloc_hooks::LargestRealloc(), huge.size() + 4 * 10240);
  auto* key = static_cast<const AbstractConfigThresh*>(*root->children().begin());
  EXPECT_EQ(strlen(key->text()), huge.size());  // values are kept whole
}

// A comment of 80 KB is one token: the loader holds the reads that follow it
// until the parser can get through it. Refusing that storage at any growth
// ends the load as exhausted storage, never as a parse error, keeps what
// came before, and tells the agent log.
TEST_F(HostileTest, StorageRefusedWhileHoldingReadsEndsTheLoadCleanly) {
  std::string xml = std::string("<sits>") + kFirst + "<!--" + std::string(80 * 1024, 'c') + "-->" +
                    "<situation name=\"SECOND\"><threshold column=\"FREE_PCT\" value=\"5\"/></situation>" +
                    std::string(40 * 1024, ' ') + "</sits>";
  std::string path = WriteFile("comment.xml", xml);
  EXPECT_EQ(Load(path), 0);
  EXPECT_EQ(Registered(), 2u);
  int refused = 0;
  for (int growth = 1;; ++growth) {
    SCOPED_TRACE(growth);
    Forget();
    remove(logPath_.c_str());
    TraceCapture capture("error");
    alloc_hooks::FailNthRealloc(growth);
    int32_t status = Load(path);
    if (alloc_hooks::ReallocFailurePending()) {  // the load needed fewer growths than that
      alloc_hooks::FailNthRealloc(0);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(Registered(), 2u);
      break;
    }
    ++refused;
    EXPECT_EQ(status, VEM_STATUS_NO_STORAGE);
    EXPECT_EQ(Tree("FIRST"), "FIRST{FREE_PCT:20}");
    EXPECT_EQ(Registered(), 1u);
    EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX02 Loader: Storage ran out loading " + path +
                                          "; reading stopped, elements ignored before it: 0"));
    EXPECT_THAT(capture.Texts(), ElementsAre("startElement: Didn't find match for tag sits.",
                                             "parserData: Unable to allocate memory to read " + path + "; reading stops."));
  }
  EXPECT_GE(refused, 2);  // the held storage grows as the comment is rescanned: 10, 20, then 40 KB held
}

// Comments outside every element make no element or text callback; they
// still count as progress, so nothing is held for them, however many.
TEST_F(HostileTest, ManySmallCommentsHoldNothing) {
  std::string comments;
  for (int i = 0; i < 1000000; ++i) comments += "<!-- c -->";
  alloc_hooks::ResetLargestRealloc();
  EXPECT_EQ(LoadText(comments + "<sits>" + kFirst + "</sits>" + comments), 0);
  EXPECT_EQ(Tree("FIRST"), "FIRST{FREE_PCT:20}");
  EXPECT_EQ(alloc_hooks::LargestRealloc(), 0u);
}

TEST_F(HostileTest, EntityExpansionIsRefused) {
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  std::string previous = "lol";
  for (int i = 1; i <= 9; ++i) {
    std::string name = "lol" + std::to_string(i);
    xml += "<!ENTITY " + name + " \"";
    for (int j = 0; j < 10; ++j) xml += "&" + previous + ";";
    xml += "\">";
    previous = name;
  }
  xml += "]><situation name=\"S\"><threshold column=\"FREE_PCT\">&" + previous + ";</threshold></situation>";
  int32_t status = LoadText(xml);
  EXPECT_EQ(status, XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
  EXPECT_EQ(Registered(), 0u);
  ASSERT_EQ(LogEntries().size(), 1u);
  EXPECT_THAT(LogEntries()[0], HasSubstr("EMCTHX01 XML Parser: Parse error limit on input amplification factor"));
}

TEST_F(HostileTest, ExternalEntityIsNeverRead) {
  std::string secret = WriteFile("secret.txt", "SECRET");
  EXPECT_EQ(LoadText("<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY ext SYSTEM \"" + secret +
                     "\">]><situation name=\"S\"><threshold column=\"FREE_PCT\">&ext;</threshold></situation>"),
            0);
  EXPECT_EQ(Tree("S"), "S{FREE_PCT:}");
}

// Text after a key inside a threshold goes nowhere, whether the key was read
// or ignored for lying below the deepest level kept.
TEST_F(HostileTest, TextAfterAKeyInsideAThresholdGoesNowhereAtAnyDepth) {
  for (int keys : {1, 63}) {
    SCOPED_TRACE(keys);
    Forget();
    std::string open, close;
    for (int i = 0; i < keys; ++i) {
      open += "<key column=\"K\" value=\"v\">";
      close += "</key>";
    }
    EXPECT_EQ(LoadText("<situation name=\"S\">" + open +
                       "<threshold column=\"a\" value=\"V\">5<key column=\"K\" value=\"w\"/>7</threshold>" +
                       close + "</situation>"),
              0);
    // The inner key is read under one key and ignored under 63; either way A keeps V.
    std::string closing(static_cast<size_t>(keys) + 1, '}');
    EXPECT_THAT(Tree("S"), testing::EndsWith(keys < 63 ? "A:V K=w{}" + closing : "A:V" + closing));
  }
}

struct FaultCase {
  const char* name;
  std::string content;
  int32_t status;
  const char* description;
};

TEST_F(HostileTest, MalformedBytesStopReadingAndKeepWhatCameBefore) {
  const FaultCase cases[] = {
      {"invalid UTF-8", std::string("<sits>") + kFirst + "<situation name=\"\xff\xfe\"/></sits>", XML_ERROR_INVALID_TOKEN,
       "not well-formed (invalid token)"},
      {"NUL byte", std::string("<sits>") + kFirst + std::string("<situation name=\"A\0B\"/></sits>", 30),
       XML_ERROR_INVALID_TOKEN, "not well-formed (invalid token)"},
      {"cut mid-element", std::string("<sits>") + kFirst + "<situation name=\"CUT\"><threshold col",
       XML_ERROR_UNCLOSED_TOKEN, "unclosed token"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    remove(logPath_.c_str());
    EXPECT_EQ(LoadText(c.content), c.status);
    EXPECT_EQ(Tree("FIRST"), "FIRST{FREE_PCT:20}");
    EXPECT_EQ(Registered(), 1u);
    ASSERT_EQ(LogEntries().size(), 1u);
    EXPECT_THAT(LogEntries()[0], HasSubstr(std::string("Parse error ") + c.description));
  }
}

TEST_F(HostileTest, Utf16WithByteOrderMarkIsRead) {
  std::string utf8 = std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + kFirst;
  std::string utf16 = "\xff\xfe";
  for (char c : utf8) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(LoadText(utf16), 0);
  EXPECT_EQ(Tree("FIRST"), "FIRST{FREE_PCT:20}");
}

// Only a regular file is read. Anything else is refused at the open, without
// blocking the agent's start (a FIFO without a writer would wait for ever):
// EISDIR for a directory, EINVAL for the rest, as a file that cannot be opened.
TEST_F(HostileTest, WhatIsNotARegularFileIsRefusedAtTheOpen) {
  std::string dir = Temp("dir");
  mkdir(dir.c_str(), 0700);
  std::string fifo = Temp("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int32_t status;
  } cases[] = {{dir, EISDIR}, {fifo, EINVAL}, {"/dev/null", EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Forget();
    TraceCapture capture("error");
    alloc_hooks::ResetReads();
    alarm(20);  // a load that blocks ends the test program instead of hanging it
    EXPECT_EQ(Load(c.path), c.status);
    alarm(0);
    EXPECT_EQ(alloc_hooks::Reads(), 0);
    EXPECT_THAT(capture.Texts(), ElementsAre("parserData: Unable to open user threshold file: " + c.path));
    EXPECT_THAT(LogEntries(), ElementsAre());
    EXPECT_NE(registry_, nullptr);
    EXPECT_EQ(Registered(), 0u);
  }
  unlink(fifo.c_str());
}

TEST_F(HostileTest, UnreadableFileIsAnOpenFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = WriteFile("unreadable.xml", kFirst);
  chmod(path.c_str(), 0);
  EXPECT_EQ(Load(path), EACCES);
  EXPECT_THAT(LogEntries(), ElementsAre());
}

TEST_F(HostileTest, PathWithPercentAndLineFeedIsShownLiterallyOnOneLine) {
  TraceCapture capture("error");
  std::string path = WriteFile("a%sb\nc.xml", std::string("<sits>") + kFirst + "<situation");
  EXPECT_EQ(Load(path), XML_ERROR_UNCLOSED_TOKEN);
  std::string shown = path.substr(0, path.find('\n')) + "\\nc.xml";
  EXPECT_THAT(capture.Texts(), ElementsAre("startElement: Didn't find match for tag sits.",
                                           "parserData: Parse error unclosed token in " + shown + ", line 1"));
  EXPECT_THAT(LogEntries(), ElementsAre("EMCTHX01 XML Parser: Parse error unclosed token in " + shown + ", line 1"));
  EXPECT_EQ(Tree("FIRST"), "FIRST{FREE_PCT:20}");
}

TEST_F(HostileTest, InputsThatOnceCrashedTheFuzzerStayMended) {
  std::string dir = Fixture("crashes");
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(listing, nullptr);
  int replayed = 0;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    SCOPED_TRACE(entry->d_name);
    std::string input = ReadAll(dir + "/" + entry->d_name);
    LoadAndApply(input.data(), input.size());
    ++replayed;
  }
  closedir(listing);
  for (const char* fixture : {"nested_situation.xml", "key_inside_threshold.xml", "outside_situations.xml"}) {
    std::string input = ReadAll(Fixture(fixture));
    LoadAndApply(input.data(), input.size());
  }
  RecordProperty("replayed", replayed);
}

}  // namespace
