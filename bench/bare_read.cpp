// The limit a rows reader cannot beat: libcsv alone reading a file in 64 KiB
// pieces, every field and record delivered to empty callbacks. Prints the
// number of fields, so that the reading cannot be left out.
// Usage: vemcth_bare_read FILE
#include <csv.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {
void CountField(void*, size_t, void* fields) { ++*static_cast<long*>(fields); }
void CountRecord(int, void*) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vemcth_bare_read FILE\n");
    return 2;
  }
  int file = open(argv[1], O_RDONLY);
  struct csv_parser parser;
  if (file < 0 || csv_init(&parser, CSV_APPEND_NULL) != 0) {
    perror(argv[1]);
    return 2;
  }
  long fields = 0;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = read(file, buffer, sizeof buffer)) > 0) {
    if (csv_parse(&parser, buffer, static_cast<size_t>(n), CountField, CountRecord, &fields) != static_cast<size_t>(n)) {
      fprintf(stderr, "%s: %s\n", argv[1], csv_strerror(csv_error(&parser)));
      return 2;
    }
  }
  csv_fini(&parser, CountField, CountRecord, &fields);
  csv_free(&parser);
  close(file);
  printf("%ld\n", fields);
  return n < 0 ? 2 : 0;
}
