/*
 * Turns formats into names and back through one table, so a format without a row there has no name
 * in either direction.
 */
#include "sinks/formats.h"

namespace {

const struct {
  Format format;
  const char* name;
} kNames[] = {{Format::kTable, "table"},   {Format::kJson, "json"},     {Format::kMarkdown, "markdown"},
              {Format::kHtml, "html"},     {Format::kSarif, "sarif"},   {Format::kGithub, "github"},
              {Format::kGitlab, "gitlab"}, {Format::kTallies, "tallies"}};

}  // namespace

const char* FormatName(Format format) {
  for (const auto& n : kNames) {
    if (n.format == format) return n.name;
  }
  return "?";
}

bool FormatNamed(const std::string& name, Format* format) {
  for (const auto& n : kNames) {
    if (name == n.name) {
      *format = n.format;
      return true;
    }
  }
  // No row matched, the comparison being exact and case-sensitive; *format keeps its value.
  return false;
}
