// Loading threshold files: a load is a function of where the bytes come from
// (a Source), the Registry that takes the situations it completes, and an
// optional observer of the reading (read_observer.h). The agent's entry point
// VEM_InitializePredicateParser is one such load, of the file MUZOV_THRESHOLDS
// names into one process-wide registry; the vemcth tool, the tests, the
// benchmarks and the fuzzer make loads of their own, each into its own registry.
// Internal to the module's objects: nothing here is exported.
// Ownership: a registry owns the trees it holds and releases them when it is
// destroyed (the process-wide one never is). A source belongs to its caller.
// Thread safety: none; one load at a time per registry, and a registry is
// only read once its load has ended.
#ifndef VEMCTH_SRC_LOADER_H_
#define VEMCTH_SRC_LOADER_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "dwo.h"
#include "vem32.h"
#include "vemcth/config_thresh.h"

namespace vemcth {

class ReadObserver;

// The bytes of one threshold file.
class Source {
 public:
  virtual ~Source() = default;
  // What messages call the bytes: the file's path.
  virtual const char* name() const = 0;
  // Prepares to read: 0, or the error number of what went wrong.
  virtual int32_t Open() = 0;
  // Reads up to `size` bytes into `buffer` and returns how many came. Sets
  // *final when no byte follows these: the end, or a read that failed, whose
  // error number it then stores in *error (0 otherwise).
  virtual size_t Read(char* buffer, size_t size, bool* final, int32_t* error) = 0;
};

// A file, opened without blocking and read only when it is a regular file: a
// FIFO without a writer must not stop the agent's start, and a directory or a
// device is no threshold file. Open gives EISDIR for a directory, EINVAL for
// anything else that is not a regular file. Reads are freads of the size asked;
// a read after which the open file's size or modification time is no longer
// what it was at the open hands out nothing and fails with
// VEM_STATUS_FILE_CHANGED.
class FileSource : public Source {
 public:
  explicit FileSource(const char* path) : path_(path) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  const char* name() const override { return path_; }
  int32_t Open() override;
  size_t Read(char* buffer, size_t size, bool* final, int32_t* error) override;

 private:
  const char* path_;
  FILE* file_ = nullptr;
  int64_t size_ = 0;     // at the open
  timespec modified_{};  // at the open
};

// Bytes in memory, handed out at most `piece` bytes per read, so that a
// document can be fed in pieces of any size. The bytes are not copied.
class MemorySource : public Source {
 public:
  MemorySource(const char* name, const char* bytes, size_t size, size_t piece = static_cast<size_t>(-1))
      : name_(name), bytes_(bytes), size_(size), piece_(piece != 0 ? piece : 1) {}
  const char* name() const override { return name_; }
  int32_t Open() override { return 0; }
  size_t Read(char* buffer, size_t size, bool* final, int32_t* error) override;

 private:
  const char* name_;
  const char* bytes_;
  size_t size_;
  size_t piece_;
  size_t at_ = 0;
};

// Situation name -> root of its tree, and the roots in the order they were
// added. A name given twice keeps both; Find returns the first added.
class Registry {
 public:
  // An empty registry; null when storage for it cannot be obtained.
  static Registry* Create();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Takes `root` under its text. 0, or non-zero when the registry cannot grow:
  // then the root stays the caller's.
  int32_t Add(ConfigThreshKey* root);
  // The root registered first under `name`, or null.
  ConfigThreshKey* Find(const char* name) const;

  size_t size() const { return count_; }
  ConfigThreshKey* const* begin() const { return roots_; }
  ConfigThreshKey* const* end() const { return roots_ + count_; }

 private:
  Registry();
  mutable OrderedArray byName_;  // lookups sort what was added since the last one
  ConfigThreshKey** roots_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// Reads `source` into `registry`, telling `observer` (may be null) what the
// reader decides. Returns 0, the error number of a failed open or read, the
// XML parser's error code, VEM_STATUS_FILE_CHANGED when the file changed while
// it was read, or VEM_STATUS_NO_STORAGE when storage was refused during the
// load; situations completed before a failure stay registered. Every load that
// leaves the file's thresholds out of force, in whole or in part, writes its
// agent-log entries once the parser is released (vemacthx.cpp).
// Traced as VEM_InitializePredicateParser, whose load it is.
int32_t Load(Source* source, Registry* registry, ReadObserver* observer);

// What the agent's entry points do, over a registry of the caller's:
// VEM_InitializePredicateParser is InitializeOnce of the process's registry,
// VEM_GetPredicate is GetPredicate of it.
// The first call creates the registry in *registry and loads the file
// MUZOV_THRESHOLDS names (default "sitthres.xml") into it; once a registry
// exists, a call returns 0 and reads nothing.
int32_t InitializeOnce(Registry** registry);
// `predicate` wrapped to apply the tree `registry` holds for the situation,
// or `predicate` itself when it holds none (or either is null).
ZOV_Predicate* GetPredicate(Registry* registry, const ZOV_Situation* situation, ZOV_Predicate* predicate);

}  // namespace vemcth

#endif  // VEMCTH_SRC_LOADER_H_
