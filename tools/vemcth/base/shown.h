// How text from an input reaches the operator: never raw. No input may drive
// the terminal (escape sequences, bells), forge a line, break JSON with bytes
// that are not UTF-8, or make the output grow with it.
#ifndef VEMCTH_TOOL_SHOWN_H_
#define VEMCTH_TOOL_SHOWN_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "nlohmann/json.hpp"

// Longest text of an input a report shows whole; longer ones are cut, "..." at the end.
const size_t kShownLimit = 200;

// `text` as reports show it: line breaks and tabs as \n \r \t, other control
// characters (NUL, ESC, DEL, the C1 range) and bytes that are not UTF-8 as
// \xHH, characters that print as nothing or alike another (no-break spaces,
// zero-width characters, combining marks) as \u{XXXX}, a backslash as \\,
// cut after kShownLimit bytes.
std::string Shown(const std::string& text);
// Shown, and in double quotes where it stands bare and one could not see
// where it begins or ends or what it holds: blanks at either end, anything
// escaped, or nothing at all.
std::string ShownBare(const std::string& text);
// The same, whole: for texts already cut to a window.
std::string Escaped(const std::string& text);

// Escapes, as Shown does but keeping line feeds and tabs and backslashes, the
// bytes of `in` that would drive a terminal or are not UTF-8, appending to
// *out. Returns the bytes consumed: unless `final`, an incomplete UTF-8
// sequence at the end is left for the next call.
size_t Terminal(const char* in, size_t size, std::string* out, bool final);
// The length of the start of `in` that Terminal leaves as it is (printable
// ASCII, line feeds and tabs), for a writer that need not copy it.
size_t TerminalPlain(const char* in, size_t size);

// Each sink escapes by its own format's rules, from any bytes of an input,
// whether or not they were Shown first (a Shown text comes out as it is):
// `text` as XML character data or an attribute value of XML 1.0: control
// characters and bytes that are not UTF-8 as \xHH, noncharacters as \u{FFFE},
// & < > " ' as references, line feeds and tabs as character references (an
// attribute keeps them so).
std::string XmlEscaped(const std::string& text);
// `text` as inline Markdown (a table cell, a quote): terminal-safe as
// Terminal makes it, line breaks and tabs shown as \n and \t, | \ ` [ ] * ~
// backslash-escaped and < & as references where they could open a tag, an
// autolink or a reference, so that it never ends a cell or opens a link, an
// image, emphasis or raw HTML; "FREE_PCT < 5" stays as it is.
std::string MarkdownEscaped(const std::string& text);
// `text` as a Markdown code span, its fence longer than any run of backticks
// it holds: shown literally, raw HTML included.
std::string MarkdownCode(const std::string& text);

// Appends `text` to *out as a JSON string, quotes and all, byte for byte as
// Dumped writes it: for the lines written once per row, without building a
// JSON value for each.
void AppendJsonString(const std::string& text, std::string* out);
// Appends the decimal digits of `number` to *out, as JSON and tables write it.
void AppendNumber(uint64_t number, std::string* out);
// Appends the JSON object of `members` (names and string values) to *out,
// byte for byte as Dumped writes an ordered object they are assigned to in
// order: a name given twice keeps its first place and takes its last value.
void AppendJsonObject(const std::vector<std::pair<std::string, std::string>>& members, std::string* out);

// One JSON value as text: bytes that are not UTF-8 never abort it.
std::string Dumped(const nlohmann::ordered_json& value, int indent = -1);
std::string Dumped(const nlohmann::json& value, int indent = -1);

#endif  // VEMCTH_TOOL_SHOWN_H_
