// The formats vemcth writes its reports in: one enumeration, named once.
// Each command declares the ones it accepts once (main.cpp), and each sink
// serves every command that accepts its format: the table and JSON of each
// report, markdown (diff), the alerts page (html.h), and the CI formats of
// findings that name a place in a file (located.h).
#ifndef VEMCTH_TOOL_FORMATS_H_
#define VEMCTH_TOOL_FORMATS_H_

#include <string>

enum class Format { kTable, kJson, kMarkdown, kHtml, kSarif, kGithub, kGitlab, kTallies };

// "table", "json", ... as --format takes it.
const char* FormatName(Format format);
// The format `name` names; false for none.
bool FormatNamed(const std::string& name, Format* format);
// Whether `format` is one of the CI formats (sarif, github, gitlab).
inline bool IsLocatedFormat(Format format) {
  return format == Format::kSarif || format == Format::kGithub || format == Format::kGitlab;
}

#endif  // VEMCTH_TOOL_FORMATS_H_
