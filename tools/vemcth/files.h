// Reading a whole input file for vemcth.
#ifndef VEMCTH_TOOL_FILES_H_
#define VEMCTH_TOOL_FILES_H_

#include <errno.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

// The file's bytes in *text; false with the system's reason in *error.
inline bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = strerror(errno);
    return false;
  }
  std::stringstream content;
  content << file.rdbuf();
  *text = content.str();
  return true;
}

#endif  // VEMCTH_TOOL_FILES_H_
