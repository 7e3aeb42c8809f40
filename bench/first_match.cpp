// The work of run --summary done by the simplest program that does it: libcsv
// reading a file in 64 KiB pieces, the columns found by name once from the
// header, and for each record every situation's first matching key (its
// cell's text equal to the key's value) or else its default, then the
// measure compared with that threshold, the firing records counted. Each
// situation is one argument: "NAME COLUMN OP DEFAULT KEY=VALUE:THRESHOLD...",
// OP one of < <= > >=, numbers compared as doubles. Prints "NAME COUNT" for
// each, as the benchmark's awk script does.
// Usage: vemcth_first_match FILE SITUATION...
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "csv_file.h"

namespace {

struct Key {
  std::string column, value;
  size_t index = 0;
  double threshold = 0;
};
struct Situation {
  std::string name, column, op;
  size_t index = 0;
  double fallback = 0;
  std::vector<Key> keys;
  long fired = 0;
};

struct Reading {
  std::vector<std::string> fields;
  size_t field = 0;
  bool header = true;
  std::vector<Situation>* situations = nullptr;
  bool missing = false;
};

size_t ColumnOf(const std::vector<std::string>& header, const std::string& name, bool* missing) {
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  *missing = true;
  return 0;
}

void OnField(void* text, size_t length, void* data) {
  Reading* r = static_cast<Reading*>(data);
  if (r->field == r->fields.size()) r->fields.emplace_back();
  r->fields[r->field++].assign(static_cast<const char*>(text), length);
}

void OnRecord(int, void* data) {
  Reading* r = static_cast<Reading*>(data);
  size_t count = r->field;
  r->field = 0;
  if (r->header) {  // the names, found once
    r->header = false;
    std::vector<std::string> header(r->fields.begin(), r->fields.begin() + static_cast<long>(count));
    for (Situation& s : *r->situations) {
      s.index = ColumnOf(header, s.column, &r->missing);
      for (Key& k : s.keys) k.index = ColumnOf(header, k.column, &r->missing);
    }
    return;
  }
  for (Situation& s : *r->situations) {
    double threshold = s.fallback;
    for (const Key& k : s.keys) {
      if (k.index < count && r->fields[k.index] == k.value) {
        threshold = k.threshold;
        break;
      }
    }
    double value = s.index < count ? strtod(r->fields[s.index].c_str(), nullptr) : 0;
    bool fires = s.op == "<" ? value < threshold : s.op == "<=" ? value <= threshold : s.op == ">" ? value > threshold
                                                                                                : value >= threshold;
    s.fired += fires;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: vemcth_first_match FILE 'NAME COLUMN OP DEFAULT KEY=VALUE:THRESHOLD...'...\n");
    return 2;
  }
  std::vector<Situation> situations;
  for (int a = 2; a < argc; ++a) {
    std::istringstream words(argv[a]);
    Situation s;
    words >> s.name >> s.column >> s.op >> s.fallback;
    for (std::string word; words >> word;) {
      size_t equals = word.find('='), colon = word.rfind(':');
      if (equals == std::string::npos || colon == std::string::npos || colon < equals) {
        fprintf(stderr, "vemcth_first_match: %s: not KEY=VALUE:THRESHOLD\n", word.c_str());
        return 2;
      }
      s.keys.push_back(Key{word.substr(0, equals), word.substr(equals + 1, colon - equals - 1), 0,
                           strtod(word.c_str() + colon + 1, nullptr)});
    }
    situations.push_back(s);
  }
  Reading reading;
  reading.situations = &situations;
  if (ParseCsvFile(argv[1], OnField, OnRecord, &reading) != 0) return 2;
  if (reading.missing) {
    fprintf(stderr, "vemcth_first_match: %s lacks a column the situations name\n", argv[1]);
    return 2;
  }
  for (const Situation& s : situations) printf("%s %ld\n", s.name.c_str(), s.fired);
  return 0;
}
