#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block the open
  if (file < 0) {
    *error = strerror(errno);
    return false;
  }
  struct stat info;
  bool ok = fstat(file, &info) == 0 ? Regular(info, error) : (*error = strerror(errno), false);
  text->clear();
  char buffer[65536];
  while (ok) {
    ssize_t n = read(file, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      text->append(buffer, static_cast<size_t>(n));
    }
  }
  close(file);
  return ok;
}
