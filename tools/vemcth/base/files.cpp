/*
 * Reads regular files whole, puts output files in place in one step, and finds folders relative to
 * the running program. WriteWhole opens an unnamed file in the target's folder, Fill gives it its
 * mode and bytes and syncs it, and Name links and renames it into place. Where unnamed files are
 * not to be had, WriteWholeNamed takes a named one through the same steps. Failures go back to the
 * caller as text or errno, and nothing is printed here.
 */
#include "base/files.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "base/fail.h"
#include "base/shown.h"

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

bool ReadWholeFile(const std::string& path, std::string* bytes, struct stat* info, std::string* error) {
  int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::string why;
  if (file < 0 || fstat(file, info) != 0) {
    why = strerror(errno);
  } else {
    Regular(*info, &why);
  }
  if (!why.empty()) {
    if (file >= 0) close(file);
    *error = Shown(path) + ": cannot open: " + why;
    return false;
  }
  // Cleared only once the file is open and known to be regular; after a read error it holds the
  // bytes read before the error.
  bytes->clear();
  char buffer[1 << 16];
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Shown(path) + ": cannot read: " + strerror(errno);
      close(file);
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(file);
  return true;
}

int NamelessTemporaryFile() {
  const char* tmpdir = getenv("TMPDIR");
  std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  // O_EXCL beside O_TMPFILE keeps the file from ever being linked to a name; WriteWhole leaves it
  // out because Name has to link its file.
  int file = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (file >= 0) return file;
  std::string pattern = dir + "/vemcth_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  file = mkostemp(name.data(), O_CLOEXEC);
  int made = errno;
  if (file >= 0) unlink(name.data());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = made;
  return file;
}

std::string RefusedOutput(const std::string& path, const std::vector<std::string>& inputs) {
  struct stat info;
  std::string kind;
  // lstat looks at the path itself: a link passes this test, whatever it leads to, since
  // WriteWhole replaces the link.
  if (lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && !Regular(info, &kind)) return path + ": " + kind;
  if (stat(path.c_str(), &info) != 0) return "";
  for (const std::string& input : inputs) {
    struct stat read;
    // Device and inode together identify a file, so another spelling (./a.csv for a.csv), a hard
    // link or a symlink to an input is caught too. An input that cannot be examined is passed
    // over.
    if (input != "-" && stat(input.c_str(), &read) == 0 && read.st_dev == info.st_dev && read.st_ino == info.st_ino) {
      return path + ": is " + input + ", which this run reads; write to another file";
    }
  }
  return "";
}

namespace {

// Writes `bytes` into the new file `file`, which is to take the place of
// `path`, with the permissions of the file there (else those open(2) gives a
// new one), and syncs it. Empty, or why it could not.
std::string Fill(int file, const std::string& path, const std::string& bytes) {
  struct stat old;
  mode_t mask = umask(0);
  umask(mask);
  // fchmod is not subject to the umask, so the mask is applied by hand: with 022 a new file gets
  // 0666 & ~022 = 0644. A 0640 file already there gives 0640, and a symlink there counts as no
  // file.
  fchmod(file, lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777 : 0666 & ~mask);
  std::string failed = WriteAll(file, bytes.data(), bytes.size());
  // Synced before the caller renames it, so that the name does not come to stand for data still on
  // its way to the disk.
  if (failed.empty() && fsync(file) != 0) failed = strerror(errno);
  return failed;
}

// Gives the unnamed file `file` the name `to` in its folder, in place of
// what was there: linked under a name of its own first, then renamed, with
// every signal held off between so that none leaves that name behind.
bool Name(int file, const std::string& folder, const std::string& to, std::string* error) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::string self = "/proc/self/fd/" + std::to_string(file);
  std::random_device random;
  std::string named;
  int linked = -1;
  // linkat does not replace an existing name, hence the detour by a random one; only a clash
  // (EEXIST) is worth another try, up to 16 in all.
  for (int attempt = 0; attempt < 16 && linked != 0; ++attempt) {
    named = folder + "/.vemcth-" + std::to_string(random()) + ".tmp";
    linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno != EEXIST) break;
  }
  bool done = linked == 0 && rename(named.c_str(), to.c_str()) == 0;
  // Taken before unlink, which may overwrite the errno of the failed link or rename.
  int why = errno;
  if (linked == 0 && !done) unlink(named.c_str());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!done) *error = to + ": cannot write: " + strerror(why);
  return done;
}

// Where the folder's file system has no unnamed files: a named one, written
// and renamed with every signal held off, so that none leaves it behind.
bool WriteWholeNamed(const std::string& path, const std::string& folder, const std::string& bytes, std::string* error) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::string pattern = folder + "/.vemcth-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int file = mkostemp(name.data(), O_CLOEXEC);
  std::string failed = file < 0 ? strerror(errno) : Fill(file, path, bytes);
  if (failed.empty() && rename(name.data(), path.c_str()) != 0) failed = strerror(errno);
  if (file >= 0) close(file);
  if (!failed.empty() && file >= 0) unlink(name.data());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!failed.empty()) *error = path + ": cannot write: " + failed;
  return failed.empty();
}

}  // namespace

bool WriteWhole(const std::string& path, const std::string& bytes, std::string* error) {
  size_t slash = path.rfind('/');
  // The target's own folder, because neither a link nor a rename crosses file systems: "out.csv"
  // gives ".", "/out.csv" gives "/" and "a/b.csv" gives "a".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int file = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // These errors are taken to mean that O_TMPFILE itself is not supported here (an old kernel
  // reports EISDIR); a missing folder, for one, would fail the named way as well.
  if (file < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    return WriteWholeNamed(path, folder, bytes, error);
  }
  if (file < 0) {
    *error = path + ": cannot write: " + strerror(errno);
    return false;
  }
  std::string failed = Fill(file, path, bytes);
  if (!failed.empty()) {
    close(file);  // the unnamed file goes with it
    *error = path + ": cannot write: " + failed;
    return false;
  }
  // The descriptor must stay open until this returns, because Name reaches the file through
  // /proc/self/fd.
  bool named = Name(file, folder, path, error);
  close(file);
  return named;
}

std::string BesideProgram(const std::vector<std::string>& candidates, const std::string& probe) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  std::string exe(self, static_cast<size_t>(length));
  std::string dir = exe.substr(0, exe.rfind('/'));
  for (const std::string& candidate : candidates) {
    // With the program at /usr/bin/vemcth, "../share" becomes /usr/share; a folder that does not
    // exist gives an empty string and is skipped.
    std::string folder = RealPath(dir + "/" + candidate);
    if (!folder.empty() && access((folder + "/" + probe).c_str(), R_OK) == 0) return folder;
  }
  return "";
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string resolved(real);
  free(real);
  return resolved;
}
