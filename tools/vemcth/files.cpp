#include "files.h"

#include <string.h>
#include <sys/stat.h>

namespace {

bool Regular(const struct stat& info, std::string* error) {
  if (S_ISREG(info.st_mode)) return true;
  *error = S_ISDIR(info.st_mode)    ? "is a directory"
           : S_ISFIFO(info.st_mode) ? "is a FIFO, not a regular file"
           : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "is a device, not a regular file"
                                                              : "is not a regular file";
  return false;
}

}  // namespace

bool IsIrregularFile(const std::string& path, std::string* kind) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !Regular(info, kind);
}
