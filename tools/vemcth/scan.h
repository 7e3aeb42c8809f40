// vemcth's own reading of a threshold file, for what the module cannot say:
// where each element stands (line and column) and which elements a person
// probably did not mean. Elements are recognised as the module recognises
// them; everything the tool reports about loading still comes from the module.
#ifndef VEMCTH_TOOL_SCAN_H_
#define VEMCTH_TOOL_SCAN_H_

#include <stddef.h>

#include <string>
#include <vector>

struct Element {
  enum Kind { kSituation, kKey, kDefault, kThreshold, kOther };
  Kind kind;
  std::string tag;
  size_t line;
  size_t column;
  int parent;     // index of the enclosing element, -1 for the document element
  int situation;  // index of the innermost enclosing situation (itself for one), -1 outside
  bool hasName = false, hasColumn = false, hasValue = false;
  std::string name, columnAttribute, value;  // first name; last column and value, as the module takes them
  std::string text;                          // a threshold's content as the module collects it, uncut
};

struct Scan {
  std::vector<Element> elements;
  std::vector<std::string> lines;  // the file's lines, for quoting
  bool wellFormed = true;
  size_t errorLine = 0;
  size_t errorColumn = 0;
  std::string errorText;
};

// Reads `path`. False with a reason when the file cannot be read at all.
bool ScanFile(const std::string& path, Scan* scan, std::string* error);

// The situation's name as the module registers it.
std::string SituationName(const Element& situation);

// The elements the module turned into the nodes of the tree registered under
// `name`, in document order; empty when the file has no such situation.
std::vector<int> ElementsOfSituation(const Scan& scan, const std::string& name);

#endif  // VEMCTH_TOOL_SCAN_H_
