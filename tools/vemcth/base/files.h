// Input and output files of vemcth. Only regular files are taken: a FIFO
// would block the reader and a device may never end, so either is refused
// with its kind. A file vemcth writes is written whole or not at all.
#ifndef VEMCTH_TOOL_FILES_H_
#define VEMCTH_TOOL_FILES_H_

#include <string>
#include <vector>

// True when `path` names something that is not a regular file, with what it
// is ("is a FIFO", "is a directory", ...) in *kind. A path that names nothing
// is not refused here: opening it says why.
bool IsIrregularFile(const std::string& path, std::string* kind);

struct stat;

// Reads the regular file `path` whole into *bytes, through the one
// descriptor whose status goes to *info: what a caller checks of the file
// (its owner, its mode) is of the file read, whatever the path names
// meanwhile. Opened without blocking, so that a FIFO is refused, not waited
// on. False with "PATH: cannot open: why" or "PATH: cannot read: why" in
// *error, the path shown as every path is.
bool ReadWholeFile(const std::string& path, std::string* bytes, struct stat* info, std::string* error);

// A file in TMPDIR (else /tmp) that has no name, open for reading and
// writing: with O_TMPFILE where the file system has it, else made and
// unlinked at once with every signal held off between, so that no signal can
// leave it behind. -1 with errno set when it cannot be made.
int NamelessTemporaryFile();

// Empty when vemcth may write the file `path`, else why not, in one line:
// it names a FIFO, a device or a directory, or the same file as one of
// `inputs` (what the run reads), which writing would destroy.
std::string RefusedOutput(const std::string& path, const std::vector<std::string>& inputs);

// Writes `bytes` as the file `path`, whole: into a file beside it that has no
// name until it is complete, which then takes the place of `path` (a symlink
// there is replaced, not followed), keeping the old file's permissions. A
// write that fails (a full disk, a file-size limit) leaves the old file as it
// was and nothing else behind; *error then says why, naming `path`.
bool WriteWhole(const std::string& path, const std::string& bytes, std::string* error);

// The first of `candidates`, folders relative to the running program's own,
// that holds the file `probe`: where the installed tool finds its examples
// and documentation (and the built one the source tree's). Absolute, without
// a slash at the end; empty when none does.
std::string BesideProgram(const std::vector<std::string>& candidates, const std::string& probe);

// `path` made absolute with every link resolved; empty when it names nothing.
std::string RealPath(const std::string& path);

#endif  // VEMCTH_TOOL_FILES_H_
