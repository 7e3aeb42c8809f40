// A project file, vemcth.yaml: the defaults a team keeps beside its
// threshold files, so that no command needs its --situation 'NAME: EXPR'
// retyped. Found in the working folder or the nearest folder above it that
// has one (or named by --config); one that another user could have planted
// (not owned by this user or root, or writable by others) is refused.
//   situations: {NAME: EXPR, ...}   what --situation gives, for every command
//   by: [COLUMN, ...]               --by
//   time: COLUMN                    --time
//   item: [COLUMN, ...]             --item
//   fail-on: error|warning          check's --fail-on
//   format: [FORMAT[=FILE], ...]    --format
// A command takes from it what its own options do not give; a --situation
// NAME without a condition names one of its situations.
#ifndef VEMCTH_TOOL_LOAD_PROJECT_H_
#define VEMCTH_TOOL_LOAD_PROJECT_H_

#include <string>
#include <utility>
#include <vector>

struct Project {
  std::string path;  // empty: no project file
  std::vector<std::pair<std::string, std::string>> situations;  // name, condition, in the file's order
  std::vector<std::string> by, items, formats;
  std::string time, failOn;
  // 'NAME: EXPR' for each situation, as --situation takes them.
  std::vector<std::string> SituationArguments() const;
};

// The project file: `given` (--config), else vemcth.yaml in `folder` or the
// nearest folder above it. True with *project empty when there is none; false
// with one line in *error for one that cannot be used.
bool FindProject(const std::string& given, const std::string& folder, Project* project, std::string* error);

#endif  // VEMCTH_TOOL_LOAD_PROJECT_H_
