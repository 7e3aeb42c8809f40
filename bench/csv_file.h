// The read the benchmark's rows programs share: libcsv over a file in 64 KiB
// pieces, every field and record handed to the callbacks, as the tool's own
// limit is measured. Single-threaded; the callbacks' data stays the caller's.
#ifndef VEMCTH_BENCH_CSV_FILE_H_
#define VEMCTH_BENCH_CSV_FILE_H_

#include <csv.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// Parses the file `path` whole: 0, or 2 with a line on standard error.
inline int ParseCsvFile(const char* path, void (*field)(void*, size_t, void*), void (*record)(int, void*), void* data) {
  int file = open(path, O_RDONLY);
  struct csv_parser parser;
  if (file < 0 || csv_init(&parser, CSV_APPEND_NULL) != 0) {
    perror(path);
    return 2;
  }
  char buffer[1 << 16];
  ssize_t n;
  while ((n = read(file, buffer, sizeof buffer)) > 0) {
    if (csv_parse(&parser, buffer, static_cast<size_t>(n), field, record, data) != static_cast<size_t>(n)) {
      fprintf(stderr, "%s: %s\n", path, csv_strerror(csv_error(&parser)));
      return 2;
    }
  }
  if (n < 0) perror(path);
  csv_fini(&parser, field, record, data);
  csv_free(&parser);
  close(file);
  return n < 0 ? 2 : 0;
}

#endif  // VEMCTH_BENCH_CSV_FILE_H_
