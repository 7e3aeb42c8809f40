/*
 * Generates threshold files and matching lookup records for the load benchmarks, and runs Expat
 * alone over a file. File and records draw their names from one formula, so a record built with
 * the same n names a situation the file holds. The files go into one temporary folder, created on
 * first request and deleted at exit.
 */
#include "load_files.h"

#include <expat.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
}

// Multiplying by 7919 scrambles the order yet repeats no name while n shares no factor with it:
// for n = 1000, i = 1 gives SIT_919 and i = 2 gives SIT_838. The product is taken as long so that
// a large i does not overflow int.
std::string SituationName(int i, int n) { return "SIT_" + std::to_string((static_cast<long>(i) * 7919) % n); }

}  // namespace

std::string BenchFile(const std::string& name) {
  static const bool made = [] {
    const char* tmpdir = getenv("TMPDIR");
    std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/vemcth-bench-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
      perror(pattern.c_str());
      exit(2);
    }
    // Must come before atexit: the string is then constructed first and so destroyed only after
    // RemoveFolder has used it.
    Folder() = path.data();
    atexit(RemoveFolder);
    return true;
  }();
  (void)made;
  return Folder() + "/" + name;
}

const std::string& LoadFile(int n) {
  // Map nodes never move, so references returned earlier survive later insertions.
  static std::map<int, std::string> paths;
  auto found = paths.find(n);
  if (found != paths.end()) return found->second;
  std::string path = BenchFile("load_" + std::to_string(n) + ".xml");
  std::ofstream out(path);
  out << "<thresholds>\n";
  for (int i = 0; i < n; ++i) {
    out << "<situation name=\"" << SituationName(i, n) << "\">\n"
        << "  <key column=\"MOUNT\" value=\"/tmp\"><threshold column=\"FREE_PCT\">20</threshold></key>\n"
        << "  <key column=\"MOUNT\" value=\"/var\"><threshold column=\"FREE_PCT\">15</threshold></key>\n"
        << "  <default><threshold column=\"FREE_PCT\">5</threshold></default>\n"
        << "</situation>\n";
  }
  out << "</thresholds>\n";
  return paths[n] = path;
}

namespace {

void XMLCALL NoStart(void*, const char*, const char**) {}
void XMLCALL NoEnd(void*, const char*) {}
void XMLCALL NoText(void*, const char*, int) {}

}  // namespace

void ParseWithEmptyCallbacks(const std::string& path) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetElementHandler(parser, NoStart, NoEnd);
  XML_SetCharacterDataHandler(parser, NoText);
  FILE* file = fopen(path.c_str(), "rt");
  char buffer[10240];
  bool final = false;
  while (!final) {
    size_t count = fread(buffer, 1, sizeof buffer, file);
    // A short read marks the end; a file of exactly 20480 bytes takes a third, empty read to
    // finish.
    final = count < sizeof buffer;
    if (XML_Parse(parser, buffer, static_cast<int>(count), final) == 0) final = true;
  }
  fclose(file);
  XML_ParserFree(parser);
}

std::vector<ZOV_Situation> LookupRecords(int n, size_t count) {
  std::vector<ZOV_Situation> records(count);
  for (size_t i = 0; i < count; ++i) {
    snprintf(records[i].name, sizeof records[i].name, "%s",
             SituationName(static_cast<int>((i * 97) % static_cast<size_t>(n)), n).c_str());
  }
  return records;
}
