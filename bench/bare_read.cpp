// The limit a rows reader cannot beat: libcsv alone reading a file in 64 KiB
// pieces, every field and record delivered to empty callbacks. Prints the
// number of fields, so that the reading cannot be left out.
// Usage: vemcth_bare_read FILE
#include <stdio.h>

#include "csv_file.h"

namespace {
void CountField(void*, size_t, void* fields) { ++*static_cast<long*>(fields); }
void CountRecord(int, void*) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vemcth_bare_read FILE\n");
    return 2;
  }
  long fields = 0;
  if (ParseCsvFile(argv[1], CountField, CountRecord, &fields) != 0) return 2;
  printf("%ld\n", fields);
  return 0;
}
