// Text helpers and the agent log of the stand-in agent framework.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "agent_log.h"
#include "dwo.h"
#include "escape.h"
#include "vem32.h"

namespace {

void (*logSink)(void*, const char*) = nullptr;
void* logSinkContext = nullptr;

// The storage of one entry, set aside in the library's own data so that
// writing an entry never asks for memory; entries are written one at a time.
struct Entry {
  char stamp[80];  // room for any int the broken-down time holds
  char id[64];
  char source[128];
  char text[16384];
  char line[sizeof text + 256];
};
Entry theEntry;
pthread_mutex_t entryMutex = PTHREAD_MUTEX_INITIALIZER;

// 0 once all of `size` bytes are written, else the error number.
int WriteAll(int descriptor, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = write(descriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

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

// An entry is composed in storage set aside for it and written with one
// write(2), so it gets out when the process's memory is exhausted: nothing
// here allocates (no stdio stream, no time-zone files). The log file is opened
// for each entry with open(2), which takes no memory of the process and
// follows a log that was rotated or removed in between.
int MUZOV_insert_log(const char* id, const char* text, const char* source) {
  int status = 0;
  pthread_mutex_lock(&entryMutex);
  try {
    Entry& entry = theEntry;
    time_t now = time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    snprintf(entry.stamp, sizeof entry.stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    standin::EscapeText(id, entry.id, sizeof entry.id);
    standin::EscapeText(source, entry.source, sizeof entry.source);
    standin::EscapeText(text, entry.text, sizeof entry.text);
    int length = snprintf(entry.line, sizeof entry.line, "%s %s %s: %s\n", entry.stamp, entry.id, entry.source,
                          entry.text);
    size_t size = length < 0 ? 0 : static_cast<size_t>(length) < sizeof entry.line ? static_cast<size_t>(length)
                                                                                      : sizeof entry.line - 1;
    if (logSink != nullptr) {
      entry.line[size > 0 ? size - 1 : 0] = '\0';  // the sink takes the line without its end
      logSink(logSinkContext, entry.line);
    } else {
      const char* path = UTL1_GetEnv("VEM32_AGENT_LOG", nullptr);
      int log = STDERR_FILENO;
      if (path != nullptr && *path != '\0') log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (log < 0) {
        status = errno;
      } else {
        status = WriteAll(log, entry.line, size);
        if (log != STDERR_FILENO && close(log) != 0 && status == 0) status = errno;
      }
    }
  } catch (...) {  // a sink of the caller's that threw: the entry is lost, the caller is not
    status = EIO;
  }
  pthread_mutex_unlock(&entryMutex);
  return status;
}

}  // extern "C"

void standin::SetAgentLogSink(void (*sink)(void*, const char*), void* context) {
  logSink = sink;
  logSinkContext = context;
}
