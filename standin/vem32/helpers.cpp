// Text helpers and the agent log of the stand-in agent framework.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "agent_log.h"
#include "dwo.h"
#include "escape.h"
#include "vem32.h"

namespace {

void (*logSink)(void*, const char*) = nullptr;
void* logSinkContext = nullptr;

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

extern "C" {

int ZOV_CaseCompare(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  for (;; ++a, ++b) {
    if (*a == *b) {  // equal bytes need no folding
      if (*a == '\0') return 0;
      continue;
    }
    char x = UpperAscii(*a);
    char y = UpperAscii(*b);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
}

void ZOV_ConvertToUpper(char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) *text = UpperAscii(*text);
}

int MUZOV_insert_log(const char* id, const char* text, const char* source) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
  char escapedId[64];
  char escapedSource[128];
  char escapedText[16384];
  standin::EscapeText(id, escapedId, sizeof escapedId);
  standin::EscapeText(source, escapedSource, sizeof escapedSource);
  standin::EscapeText(text, escapedText, sizeof escapedText);
  if (logSink != nullptr) {
    char line[sizeof escapedText + 256];
    snprintf(line, sizeof line, "%s %s %s: %s", stamp, escapedId, escapedSource, escapedText);
    logSink(logSinkContext, line);
    return 0;
  }
  const char* path = UTL1_GetEnv("VEM32_AGENT_LOG", nullptr);
  FILE* log = stderr;
  if (path != nullptr && *path != '\0') {
    log = fopen(path, "a");
    if (log == nullptr) return errno;
  }
  int written = fprintf(log, "%s %s %s: %s\n", stamp, escapedId, escapedSource, escapedText);
  int status = written < 0 ? EIO : 0;
  if (log != stderr) {
    if (fclose(log) != 0 && status == 0) status = errno;
  } else {
    fflush(log);
  }
  return status;
}

}  // extern "C"

void standin::SetAgentLogSink(void (*sink)(void*, const char*), void* context) {
  logSink = sink;
  logSinkContext = context;
}
