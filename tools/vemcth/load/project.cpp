/*
 * Settles which project file applies, reads it whole and turns its one YAML map into a Project.
 * FindProject picks the path, checks the owner and mode of a file it found by searching, then
 * hands the text to Read, which fills the Project key by key. Bad content leaves Read and its
 * helpers as a thrown Refusal or as yaml-cpp's own exception; FindProject turns both into false
 * and one line in *error, and fields read before the throw stay filled.
 */
#include "load/project.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/files.h"
#include "base/shown.h"
#include "base/suggest.h"
#include "yaml-cpp/yaml.h"

namespace {

const char kName[] = "vemcth.yaml";

struct Refusal {
  std::string why;
};

// yaml-cpp counts lines from 0: a node on the file's first line is shown as 1.
std::string Where(const std::string& file, const YAML::Node& node) {
  return Shown(file) + ":" + std::to_string(node.Mark().line + 1);
}

// One value, or a list of them.
std::vector<std::string> Values(const std::string& file, const YAML::Node& node, const std::string& key) {
  std::vector<std::string> values;
  if (node.IsScalar()) {
    values.push_back(node.Scalar());
  } else if (node.IsSequence()) {
    for (const YAML::Node& item : node) {
      if (!item.IsScalar()) throw Refusal{Where(file, item) + ": " + key + ": expected a value"};
      values.push_back(item.Scalar());
    }
  } else {
    // A key with nothing after it is a null node, neither scalar nor sequence, so it ends here; an
    // empty list passes and gives no values.
    throw Refusal{Where(file, node) + ": " + key + ": expected a value or a list of them"};
  }
  return values;
}

std::string Value(const std::string& file, const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar()) throw Refusal{Where(file, node) + ": " + key + ": expected a value"};
  return node.Scalar();
}

void Read(const std::string& file, const std::string& text, Project* project) {
  // Every document is loaded so that a second one is refused, not ignored; an empty file has none
  // and is refused too.
  std::vector<YAML::Node> documents = YAML::LoadAll(text);
  if (documents.size() != 1) throw Refusal{Shown(file) + ": a project file is one YAML document"};
  const YAML::Node& doc = documents[0];
  if (!doc.IsMap()) throw Refusal{Where(file, doc) + ": a project file is a map of keys (situations, by, ...)"};
  const std::vector<std::string> known = {"situations", "by", "time", "item", "fail-on", "format"};
  for (const auto& entry : doc) {
    std::string key = entry.first.Scalar();
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      std::string suggestion = Suggest(key, known);
      throw Refusal{Where(file, entry.first) + ": unknown key '" + Shown(key) + "'" +
                    (suggestion.empty() ? "" : "; did you mean '" + suggestion + "'?") +
                    " (known: situations, by, time, item, fail-on, format)"};
    }
    const YAML::Node& value = entry.second;
    if (key == "situations") {
      if (!value.IsMap()) throw Refusal{Where(file, value) + ": situations: expected a map of NAME: EXPR"};
      for (const auto& s : value) project->situations.emplace_back(s.first.Scalar(), Value(file, s.second, "situations"));
    } else if (key == "by") {
      project->by = Values(file, value, key);
    } else if (key == "item") {
      project->items = Values(file, value, key);
    } else if (key == "format") {
      project->formats = Values(file, value, key);
    } else if (key == "time") {
      project->time = Value(file, value, key);
    } else {
      // Only fail-on is left here, since other keys were refused above: a key added to `known`
      // needs its own branch, or its value lands in failOn.
      project->failOn = Value(file, value, key);
      if (project->failOn != "error" && project->failOn != "warning") {
        throw Refusal{Where(file, value) + ": fail-on: use error or warning, not '" + Shown(project->failOn) + "'"};
      }
    }
  }
}

}  // namespace

std::vector<std::string> Project::SituationArguments() const {
  std::vector<std::string> arguments;
  for (const auto& s : situations) arguments.push_back(s.first + ": " + s.second);
  return arguments;
}

bool FindProject(const std::string& given, const std::string& folder, Project* project, std::string* error) {
  *project = Project();
  std::string path = given;
  if (path.empty()) {
    // From /a/b this tries /a/b, then /a, and stops at the empty string, which is why the root
    // folder is looked at after the loop.
    for (std::string dir = RealPath(folder); !dir.empty(); dir = dir.substr(0, dir.rfind('/'))) {
      if (access((dir + "/" + kName).c_str(), F_OK) == 0) {
        path = dir + "/" + kName;
        break;
      }
    }
    if (path.empty() && access((std::string("/") + kName).c_str(), F_OK) == 0) path = std::string("/") + kName;
    if (path.empty()) return true;
  }
  // The owner and mode checked are those of the file read: one descriptor, whatever the path names meanwhile.
  std::string text;
  struct stat info;
  if (!ReadWholeFile(path, &text, &info, error)) {
    if (!given.empty()) *error = "--config: " + *error;
    return false;
  }
  // A file found, not named, that someone else could have written would change what this user's commands check.
  if (given.empty() && ((info.st_uid != getuid() && info.st_uid != 0) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    *error = Shown(path) + ": a project file another user owns or may write is not read (its owner and mode); "
             "name yours with --config";
    return false;
  }
  // Set before Read, so it names the file even when its content is refused.
  project->path = path;
  try {
    Read(path, text, project);
  } catch (const Refusal& refusal) {
    *error = refusal.why;
    return false;
  } catch (const YAML::Exception& e) {
    *error = Shown(path) + ":" + std::to_string(e.mark.line + 1) + ": not YAML: " + e.msg;
    return false;
  }
  return true;
}
