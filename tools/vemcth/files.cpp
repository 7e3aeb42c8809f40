/*
 * Tells regular files from the rest and makes scratch files whose space is freed once the last
 * descriptor closes.
 */
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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
  // stat follows symbolic links, so a link is judged by what it points to; a failed stat gives
  // false and leaves *kind alone.
  return stat(path.c_str(), &info) == 0 && !Regular(info, kind);
}

int NamelessTemporaryFile() {
  const char* tmpdir = getenv("TMPDIR");
  std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int file = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (file >= 0) return file;
  // Any failure of the first open leads here, so the errno a caller sees is mkostemp's.
  std::string pattern = dir + "/vemcth_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  file = mkostemp(name.data(), O_CLOEXEC);
  // The calls below may change errno, so mkostemp's value is put back before returning.
  int made = errno;
  if (file >= 0) unlink(name.data());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = made;
  return file;
}
