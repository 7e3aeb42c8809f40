// A load's status told apart by what the reader saw: an errno and the XML
// parser's code can be one number, and each says itself in its own words.
#include <errno.h>
#include <expat.h>

#include <string>

#include "gtest/gtest.h"
#include "load/reading.h"
#include "vemcth/vemcth.h"

namespace {

// Builds each Reading by hand, with no file or parser involved, and checks how LoadStatus sorts
// and words it together with the status. The number alone cannot decide: on Linux ENOENT and
// XML_ERROR_SYNTAX are both 2, and EIO and XML_ERROR_UNCLOSED_TOKEN are both 5. The parser's
// failure and the read error recorded in the Reading settle which one is meant.
TEST(LoadStatus, NumbersThatCollideAreToldApartByWhatTheReaderSaw) {
  struct Case {
    int32_t status;
    int parseCode;  // 0: the parser did not fail
    int readError;
    LoadStatus::Kind kind;
    std::string meaning;
    // Empty when the load succeeded, as there is nothing to refuse.
    std::string refusal;
  } cases[] = {
      {0, 0, 0, LoadStatus::kLoaded, "loaded", ""},
      {ENOENT, 0, 0, LoadStatus::kNotOpened, "cannot be opened: No such file or directory",
       "f.xml: cannot open: No such file or directory"},
      {XML_ERROR_SYNTAX, XML_ERROR_SYNTAX, 0, LoadStatus::kMalformed, "not well-formed: syntax error",
       "f.xml:3:4: not well-formed (syntax error); run 'vemcth check' for details"},
      {EIO, 0, EIO, LoadStatus::kReadFailed, "cannot be read: Input/output error", "f.xml: cannot read: Input/output error"},
      {XML_ERROR_UNCLOSED_TOKEN, XML_ERROR_UNCLOSED_TOKEN, 0, LoadStatus::kMalformed, "not well-formed: unclosed token",
       "f.xml:3:4: not well-formed (unclosed token); run 'vemcth check' for details"},
      {VEM_STATUS_FILE_CHANGED, 0, VEM_STATUS_FILE_CHANGED, LoadStatus::kReadFailed,
       "cannot be read: it changed while it was read", "f.xml: cannot read: it changed while it was read"},
      {VEM_STATUS_NO_STORAGE, 0, 0, LoadStatus::kOutOfStorage, "out of storage: elements were ignored",
       "f.xml: the module ran out of storage reading it"},
      {XML_ERROR_NO_MEMORY, XML_ERROR_NO_MEMORY, 0, LoadStatus::kParserOutOfMemory,
       "the XML parser ran out of memory; what follows is not read", "f.xml:3:4: the XML parser ran out of memory here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meaning);
    Reading reading;
    reading.parseFailed = c.parseCode != 0;
    reading.error.code = c.parseCode;
    // The position is filled in for every case, yet "f.xml:3:4:" is expected only where the parser
    // failed; the other refusals must leave it out and name just the file.
    reading.error.line = 3;
    reading.error.column = 4;
    reading.readError = c.readError;
    LoadStatus loaded(c.status, reading);
    EXPECT_EQ(loaded.kind(), c.kind);
    EXPECT_EQ(loaded.Meaning(), c.meaning);
    EXPECT_EQ(loaded.Refusal("f.xml"), c.refusal);
  }
}

}  // namespace
