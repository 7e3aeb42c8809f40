// Input files of vemcth. Only regular files are taken: a FIFO would block the
// reader and a device may never end, so either is refused with its kind.
#ifndef VEMCTH_TOOL_FILES_H_
#define VEMCTH_TOOL_FILES_H_

#include <string>

// True when `path` names something that is not a regular file, with what it
// is ("is a FIFO", "is a directory", ...) in *kind. A path that names nothing
// is not refused here: opening it says why.
bool IsIrregularFile(const std::string& path, std::string* kind);

// A file in TMPDIR (else /tmp) that has no name, open for reading and
// writing: with O_TMPFILE where the file system has it, else made and
// unlinked at once with every signal held off between, so that no signal can
// leave it behind. -1 with errno set when it cannot be made.
int NamelessTemporaryFile();

#endif  // VEMCTH_TOOL_FILES_H_
