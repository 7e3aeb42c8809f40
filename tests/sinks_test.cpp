// Each sink escapes text from an input by its own format's rules: the
// terminal, JSON, XML (JUnit) and Markdown, over one table of hostile texts.
#include <ctype.h>
#include <expat.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "nlohmann/json.hpp"
#include "base/shown.h"

namespace {

// Whether `text` is valid UTF-8 with no surrogate, and no control character
// (C0, DEL, C1) but those `allowed` lists.
bool SafeUtf8(const std::string& text, const std::string& allowed = "") {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  for (size_t at = 0; at < size;) {
    unsigned char c = in[at];
    if (c < 0x80) {
      if ((c < 0x20 || c == 0x7f) && allowed.find(static_cast<char>(c)) == std::string::npos) return false;
      ++at;
      continue;
    }
    int length = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    if (length == 0 || c == 0xc0 || c == 0xc1 || c > 0xf4 || at + length > size) return false;
    for (int i = 1; i < length; ++i) {
      if ((in[at + i] & 0xc0) != 0x80) return false;
    }
    if (c == 0xc2 && in[at + 1] < 0xa0) return false;   // C1
    if (c == 0xed && in[at + 1] >= 0xa0) return false;  // a surrogate
    at += static_cast<size_t>(length);
  }
  return true;
}

struct Hostile {
  const char* name;
  std::string text;
  std::string shown;  // what the terminal shows; empty: only its safety is checked
};

const std::vector<Hostile>& Texts() {
  static const std::vector<Hostile> texts = {
      {"control bytes", "ctl\x01\x1b[2Jbell\x07", "ctl\\x01\\x1b[2Jbell\\x07"},
      {"DEL", "del\x7f", "del\\x7f"},
      {"C1", "c1\xc2\x85\xc2\x9b", "c1\\xc2\\x85\\xc2\\x9b"},
      {"not UTF-8", "bad\xff\xfe\xc3", "bad\\xff\\xfe\\xc3"},
      {"a surrogate", "sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},
      {"a noncharacter", "non\xef\xbf\xbe", "non\\u{FFFE}"},
      {"line breaks", "line\nbreak\ttab\rcr", "line\\nbreak\\ttab\\rcr"},
      {"a table cell's end", "pipe|cell", "pipe|cell"},
      {"HTML", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
      {"references", "&amp; &#10; a & b", "&amp; &#10; a & b"},
      {"a link", "[click](javascript:alert(1))", "[click](javascript:alert(1))"},
      {"no-break and zero-width spaces", "a\xc2\xa0" "b\xe2\x80\x8b" "c", "a\\u{00A0}b\\u{200B}c"},
      {"backslash and backticks", "back\\slash`tick``", "back\\\\slash`tick``"},
      {"a multibyte value at the cut", std::string(kShownLimit - 1, 'x') + "\xc3\xa9tail",
       std::string(kShownLimit - 1, 'x') + "..."},
  };
  return texts;
}

struct Parsed {
  std::string attribute;
  std::string text;
};

void XMLCALL Start(void* data, const char*, const char** attributes) {
  if (attributes[0] != nullptr) static_cast<Parsed*>(data)->attribute = attributes[1];
}
void XMLCALL Text(void* data, const char* text, int length) { static_cast<Parsed*>(data)->text.append(text, length); }

TEST(Sinks, EachEscapesHostileTextByItsOwnRules) {
  for (const Hostile& h : Texts()) {
    SCOPED_TRACE(h.name);
    // The terminal: nothing that drives it, nothing that is not UTF-8.
    std::string shown = Shown(h.text);
    EXPECT_EQ(shown, h.shown);
    EXPECT_TRUE(SafeUtf8(shown));
    std::string terminal;
    Terminal(h.text.data(), h.text.size(), &terminal, true);
    EXPECT_TRUE(SafeUtf8(terminal, "\n\t"));

    // JSON: one line that parses, whatever the bytes.
    std::string json = Dumped(nlohmann::json{{"value", h.text}});
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_TRUE(SafeUtf8(json));
    EXPECT_FALSE(nlohmann::json::parse(json, nullptr, false).is_discarded()) << json;

    // XML: well-formed as an attribute and as text, and read back as the terminal shows it.
    std::string xml = XmlEscaped(h.text);
    std::string document = "<a v=\"" + xml + "\">" + xml + "</a>";
    Parsed parsed;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &parsed);
    XML_SetElementHandler(parser, Start, nullptr);
    XML_SetCharacterDataHandler(parser, Text);
    EXPECT_EQ(XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1), XML_STATUS_OK)
        << XML_ErrorString(XML_GetErrorCode(parser)) << " in " << document;
    XML_ParserFree(parser);
    EXPECT_EQ(parsed.attribute, terminal);
    EXPECT_EQ(parsed.text, terminal);

    // Markdown: never a cell's end, a tag, a link or a line break of its own.
    std::string markdown = MarkdownEscaped(h.text);
    EXPECT_TRUE(SafeUtf8(markdown));
    for (size_t i = 0; i < markdown.size(); ++i) {
      size_t backslashes = 0;
      while (backslashes < i && markdown[i - 1 - backslashes] == '\\') ++backslashes;
      bool escaped = backslashes % 2 == 1;
      char c = markdown[i];
      if (c == '|' || c == '[' || c == ']' || c == '`') {
        EXPECT_TRUE(escaped) << "raw " << c << " at " << i << " in " << markdown;
      }
      if (c == '<' && i + 1 < markdown.size()) {
        EXPECT_FALSE(isalpha(static_cast<unsigned char>(markdown[i + 1]))) << markdown;
      }
    }
  }
  EXPECT_EQ(MarkdownEscaped("FREE_PCT < 5 (set at line 4)"), "FREE_PCT < 5 (set at line 4)");
  EXPECT_EQ(MarkdownEscaped("<img onerror=x> | [a](b)"), "&lt;img onerror=x> \\| \\[a\\](b)");
  // Neither strikethrough nor an HTML comment, which would hide the rest of the page.
  EXPECT_EQ(MarkdownEscaped("~~b~~ <!-- x"), "\\~\\~b\\~\\~ &lt;!-- x");
  EXPECT_EQ(MarkdownCode("NAME == \"a``b\""), "```NAME == \"a``b\"```");
  EXPECT_EQ(MarkdownCode("`x"), "`` `x ``");
  EXPECT_EQ(XmlEscaped("a\"b'<c>&\nd"), "a&quot;b&apos;&lt;c&gt;&amp;&#10;d");
}

}  // namespace
