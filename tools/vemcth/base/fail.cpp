#include "base/fail.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <mutex>

#include "base/colour.h"
#include "base/progress.h"
#include "base/shown.h"

namespace {

char activity[512] = "starting";

// Longest message, so that no input makes an error line grow with it.
const size_t kMessageLimit = 2000;

std::mutex failuresLock;
std::vector<std::string>* failures = nullptr;  // made at the first failure: no static constructor runs for it

// Ends the work for an output that cannot be written: what was written to
// other files (a log) is flushed, the line goes out, and the process exits
// without running anything more, whatever thread was working.
[[noreturn]] void EndForFailedOutput(const std::string& why) {
  fflush(nullptr);
  ClearProgressNow();
  std::string line = "vemcth: cannot write standard output: " + why + "\n";
  WriteAll(2, line.data(), line.size());
  _exit(kExitUnusable);
}

// Standard output for std::cout, written with write(2), so that the first
// write that fails ends the work with its own error.
class OutputBuffer : public std::streambuf {
 public:
  OutputBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
  bool Wrote() const { return wrote_ || pptr() != pbase(); }
  // Writes what is buffered, made safe for a terminal; unless `final`, an
  // incomplete UTF-8 sequence at the end waits for the rest.
  // With colour on, the colour sequences the tables hold go out as they are
  // (everything from an input reached them escaped already).
  void Drain(bool final) {
    size_t size = static_cast<size_t>(pptr() - pbase());
    size_t used = TerminalPlain(pbase(), size);  // as it is: written without a copy
    Write(pbase(), used);
    std::string safe;
    while (used < size) {
      const char* at = pbase() + used;
      size_t rest = size - used;
      size_t colour = ColourOn() ? ColourLength(at, rest) : 0;
      if (colour == kMayBeColour && !final) break;  // the rest of it comes with the next write
      if (colour != 0 && colour != kMayBeColour) {
        Write(at, colour);
        used += colour;
        continue;
      }
      // Up to the next escape that may start a colour, made safe.
      const void* next = ColourOn() && rest > 1 ? memchr(at + 1, '\x1b', rest - 1) : nullptr;
      size_t segment = next != nullptr ? static_cast<size_t>(static_cast<const char*>(next) - at) : rest;
      safe.clear();
      size_t consumed = Terminal(at, segment, &safe, final || next != nullptr);
      Write(safe.data(), safe.size());
      used += consumed;
      if (consumed < segment) break;  // an incomplete UTF-8 sequence waits for the rest
    }
    size_t left = size - used;
    memmove(buffer_, pbase() + used, left);
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(left));
  }

 protected:
  int_type overflow(int_type c) override {
    Drain(false);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    Drain(false);
    return 0;
  }

 private:
  void Write(const char* bytes, size_t size) {
    wrote_ = wrote_ || size > 0;
    std::string why = WriteAll(1, bytes, size);
    if (!why.empty()) EndForFailedOutput(why);
  }

  char buffer_[1 << 16];
  bool wrote_ = false;
};

OutputBuffer* output = nullptr;

}  // namespace

void CaptureStandardOutput() {
  static OutputBuffer buffer;  // lives as long as std::cout may be used
  output = &buffer;
  std::cout.rdbuf(&buffer);
}

bool WroteStandardOutput() { return output != nullptr && output->Wrote(); }

void KeepFailure(const std::string& message) {
  std::lock_guard<std::mutex> hold(failuresLock);
  if (failures == nullptr) failures = new std::vector<std::string>;
  failures->push_back(message.size() > kMessageLimit ? message.substr(0, kMessageLimit) + "..." : message);
}

std::vector<std::string> Failures() {
  std::lock_guard<std::mutex> hold(failuresLock);
  return failures != nullptr ? *failures : std::vector<std::string>();
}

namespace {

bool again = false;  // SayAgain's

void Say(const std::string& message) {
  if (again) return;
  StopProgress();  // the line is the last thing standard error shows
  std::cerr << MessageLine(message);
}

}  // namespace

std::string MessageLine(const std::string& message) {
  std::string safe;
  Terminal(message.data(), message.size() < kMessageLimit ? message.size() : kMessageLimit, &safe, true);
  std::string line = "vemcth: ";
  for (char c : safe) line += c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
  if (message.size() > kMessageLimit) line += "...";
  return line + "\n";
}

int Fail(const std::string& message) {
  KeepFailure(message);
  Say(message);
  return kExitUnusable;
}

void Note(const std::string& line) { Say(line); }

void SayAgain(bool sayAgain) { again = sayAgain; }

void ForgetFailures() {
  std::lock_guard<std::mutex> hold(failuresLock);
  if (failures != nullptr) failures->clear();
}

void SetActivity(const std::string& text) { snprintf(activity, sizeof activity, "%s", text.c_str()); }

int FailOutOfMemory() {
  ClearProgressNow();
  fputs("vemcth: out of memory while ", stderr);
  fputs(activity, stderr);
  fputs("\n", stderr);
  return kExitUnusable;
}

int CloseWritten(FILE* file, const std::string& what) {
  errno = 0;
  bool failed = fflush(file) != 0 || ferror(file) != 0;
  int error = errno;
  if (fclose(file) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (!failed) return 0;
  // An earlier write's error number is gone by now; the failure is not.
  return Fail("cannot write " + what + (error != 0 ? ": " + std::string(strerror(error)) : std::string()));
}

int FinishOutput(int status) {
  StopProgress();
  std::cout.flush();
  if (output != nullptr) output->Drain(true);
  int error = 0;
  if (close(1) != 0 && errno != EBADF) error = errno;
  if (error == 0 && output == nullptr && !std::cout) error = EIO;
  if (error != 0) return Fail("cannot write standard output: " + std::string(strerror(error)));
  return status;
}

std::string WriteAll(int descriptor, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = write(descriptor, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return strerror(errno);
    if (written == 0) return "a write stored nothing";
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return std::string();
}

std::string At(const std::string& file, uint64_t line, uint64_t column) {
  return file + ":" + std::to_string(line) + (column != 0 ? ":" + std::to_string(column) : "");
}

std::string Grouped(uint64_t number) {
  std::string digits = std::to_string(number);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}
