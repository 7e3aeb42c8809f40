// The generated threshold files of the load measurements, Expat alone on
// them (the limit of a load), and situation records to look up; where every
// benchmark writes its files.
#ifndef VEMCTH_BENCH_LOAD_FILES_H_
#define VEMCTH_BENCH_LOAD_FILES_H_

#include <string>
#include <vector>

#include "vem32.h"

// `name` in a folder of this process's own, made in TMPDIR (else /tmp) on
// first use, 0700, and removed with what it holds when the process exits:
// no other local user can plant a file there or read one, and two runs never
// meet. A forked child that leaves by _exit removes nothing.
std::string BenchFile(const std::string& name);
// A file of `n` situations, each with two keys, a default and three
// thresholds, named in a scrambled order; written once per process.
const std::string& LoadFile(int n);
// Parses `path` with Expat alone, empty callbacks, in the loader's chunks.
void ParseWithEmptyCallbacks(const std::string& path);
// `count` records naming situations of the file of `n`, spread over it.
std::vector<ZOV_Situation> LookupRecords(int n, size_t count);

#endif  // VEMCTH_BENCH_LOAD_FILES_H_
