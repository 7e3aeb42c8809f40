// The bytes of a threshold file, as a load reads them (loader.h).
//  - The file is opened without blocking and read only when it is a regular
//    file: a FIFO without a writer must not stop the agent's start, and a
//    directory or device is no threshold file. A directory is refused with
//    EISDIR, anything else that is not a regular file with EINVAL.
//  - A file whose size or modification time changes while it is read
//    (rewritten in place) ends the read with VEM_STATUS_FILE_CHANGED, before
//    the chunk that showed the change is handed out: a load then holds
//    situations of the old contents only, never a splice of old and new. A
//    file replaced by rename is read whole from the old one, which stays open.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "loader.h"
#include "vemcth/vemcth.h"

vemcth::FileSource::~FileSource() {
  if (file_ != nullptr) fclose(file_);
}

int32_t vemcth::FileSource::Open() {
  int descriptor = open(path_, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return errno;
  struct stat info;
  int32_t error = fstat(descriptor, &info) != 0 ? errno
                  : S_ISDIR(info.st_mode)       ? EISDIR
                  : !S_ISREG(info.st_mode)      ? EINVAL
                                                : 0;
  if (error == 0) {
    file_ = fdopen(descriptor, "r");
    if (file_ == nullptr) error = errno;
  }
  if (file_ == nullptr) {
    close(descriptor);
  } else {
    size_ = static_cast<int64_t>(info.st_size);
    modified_ = info.st_mtim;
  }
  return error;
}

// Every byte a read hands out left the file before the fstat that follows the
// read, so when that fstat still shows the size and modification time of the
// open, no byte handed out so far was written after the open.
size_t vemcth::FileSource::Read(char* buffer, size_t size, bool* final, int32_t* error) {
  size_t count = fread(buffer, 1, size, file_);
  *final = count < size;  // fread comes back short only at the end or on an error
  *error = *final && ferror(file_) ? (errno != 0 ? errno : EIO) : 0;
  if (*error != 0) return count;
  struct stat info;
  if (fstat(fileno(file_), &info) != 0) {
    *error = errno;
  } else if (static_cast<int64_t>(info.st_size) != size_ || info.st_mtim.tv_sec != modified_.tv_sec ||
             info.st_mtim.tv_nsec != modified_.tv_nsec) {
    *error = VEM_STATUS_FILE_CHANGED;
  }
  if (*error == 0) return count;
  *final = true;
  return 0;  // bytes that may be the new contents are not parsed
}

size_t vemcth::MemorySource::Read(char* buffer, size_t size, bool* final, int32_t* error) {
  size_t count = size_ - at_;
  if (count > size) count = size;
  if (count > piece_) count = piece_;
  memcpy(buffer, bytes_ + at_, count);
  at_ += count;
  *final = at_ == size_;
  *error = 0;
  return count;
}
