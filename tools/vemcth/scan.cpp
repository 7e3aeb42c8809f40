/*
 * Parses a threshold file with expat into a flat list of elements in document order, linked by
 * index to their parents and situations. Start appends an element and pushes its index, Text
 * gathers character data, and End gives that text to a threshold and pops; the three share one
 * ScanState through expat's user data. ElementsOfSituation later answers from the finished list by
 * following the parent indices.
 */
#include "scan.h"

#include <ctype.h>
#include <errno.h>
#include <expat.h>
#include <string.h>

#include <sstream>

#include "dwo.h"
#include "files.h"
#include "vem32.h"

namespace {

// Open elements are held as indices, not pointers, because push_back in Start may move the
// elements.
struct ScanState {
  Scan* scan;
  XML_Parser parser;
  std::vector<int> open;  // indices of the open elements
  std::string text;
};

// The lengths must agree before the text is compared, so "keys" with 4 characters is not taken for
// "key" with 3.
Element::Kind KindOf(const char* tag) {
  static const struct {
    const char* name;
    Element::Kind kind;
  } kTags[] = {{"situation", Element::kSituation},
               {"key", Element::kKey},
               {"threshold", Element::kThreshold},
               {"default", Element::kDefault}};
  size_t length = strlen(tag);
  for (const auto& t : kTags) {
    if (strlen(t.name) == length && UTL1_Match(tag, t.name, length) == 0) return t.kind;
  }
  return Element::kOther;
}

void XMLCALL Start(void* data, const char* tag, const char** attributes) {
  auto* state = static_cast<ScanState*>(data);
  Element e;
  e.kind = KindOf(tag);
  e.tag = tag;
  e.line = XML_GetCurrentLineNumber(state->parser);
  // Expat counts columns from 0 and lines from 1; the added one makes both start at 1.
  e.column = XML_GetCurrentColumnNumber(state->parser) + 1;
  e.parent = state->open.empty() ? -1 : state->open.back();
  e.situation = e.parent < 0 ? -1 : state->scan->elements[static_cast<size_t>(e.parent)].situation;
  for (const char** a = attributes; a[0] != nullptr; a += 2) {
    if (ZOV_CaseCompare(a[0], "name") == 0 && !e.hasName) {
      e.hasName = true;
      e.name = a[1];
    } else if (ZOV_CaseCompare(a[0], "column") == 0) {
      e.hasColumn = true;
      e.columnAttribute = a[1];
    } else if (ZOV_CaseCompare(a[0], "value") == 0) {
      e.hasValue = true;
      e.value = a[1];
    }
  }
  int index = static_cast<int>(state->scan->elements.size());
  // Replaces the situation inherited from the parent, so a nested situation and its children
  // belong to the inner one.
  if (e.kind == Element::kSituation) e.situation = index;
  state->scan->elements.push_back(e);
  state->open.push_back(index);
  // Text before a child element is dropped here: a threshold holding "a", a child and then "b"
  // keeps only "b".
  state->text.clear();
}

void XMLCALL End(void* data, const char*) {
  auto* state = static_cast<ScanState*>(data);
  Element& e = state->scan->elements[static_cast<size_t>(state->open.back())];
  if (e.kind == Element::kThreshold && !state->text.empty()) e.text = state->text;
  state->open.pop_back();
  state->text.clear();
}

// Expat may hand over one run of text in several calls, and each piece is trimmed by itself: "a
// &amp; b" arrives as three pieces and becomes "a&b".
void XMLCALL Text(void* data, const char* characters, int count) {
  auto* state = static_cast<ScanState*>(data);
  const char* begin = characters;
  const char* end = characters + count;
  while (begin < end && isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) --end;
  state->text.append(begin, end);
}

}  // namespace

bool ScanFile(const std::string& path, Scan* scan, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, &text, error)) return false;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) scan->lines.push_back(line);
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    *error = "out of memory";
    return false;
  }
  ScanState state{scan, parser, {}, {}};
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, Start, End);
  XML_SetCharacterDataHandler(parser, Text);
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == 0) {
    // A malformed file still returns true; the elements started before the error stay in the list.
    scan->wellFormed = false;
    scan->errorLine = XML_GetCurrentLineNumber(parser);
    scan->errorColumn = XML_GetCurrentColumnNumber(parser) + 1;
    const XML_LChar* message = XML_ErrorString(XML_GetErrorCode(parser));
    scan->errorText = message != nullptr ? message : "not well-formed";
  }
  XML_ParserFree(parser);
  return true;
}

std::string SituationName(const Element& situation) { return situation.hasName ? situation.name : "DUMMY SIT"; }

// With several situations of one name, the first in the file is taken.
std::vector<int> ElementsOfSituation(const Scan& scan, const std::string& name) {
  int found = -1;
  for (size_t i = 0; i < scan.elements.size() && found < 0; ++i) {
    const Element& e = scan.elements[i];
    if (e.kind == Element::kSituation && SituationName(e) == name) found = static_cast<int>(i);
  }
  std::vector<int> nodes;
  if (found < 0) return nodes;
  // Descendants follow their situation without a gap, so the first element outside ends the
  // search. Elements of a nested situation are inside but name another situation; they are skipped
  // without ending it.
  for (size_t i = static_cast<size_t>(found) + 1; i < scan.elements.size(); ++i) {
    const Element& e = scan.elements[i];
    bool inside = false;
    for (int p = e.parent; p >= 0; p = scan.elements[static_cast<size_t>(p)].parent) inside = inside || p == found;
    if (!inside) break;
    if (e.situation == found && e.kind != Element::kOther) nodes.push_back(static_cast<int>(i));
  }
  return nodes;
}
