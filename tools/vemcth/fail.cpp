#include "fail.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <iostream>

namespace {

char activity[512] = "starting";

// Standard output for std::cout, written with write(2) so that the error of
// the first write that fails is kept for the one line that reports it.
class OutputBuffer : public std::streambuf {
 public:
  OutputBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
  int error() const { return error_; }
  // Writes what is buffered; false once any write has failed.
  bool Drain() {
    const char* at = pbase();
    while (error_ == 0 && at < pptr()) {
      ssize_t written = write(1, at, static_cast<size_t>(pptr() - at));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        error_ = written < 0 ? errno : EIO;
        break;
      }
      at += written;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  char buffer_[1 << 16];
  int error_ = 0;
};

OutputBuffer* output = nullptr;

}  // namespace

void CaptureStandardOutput() {
  static OutputBuffer buffer;  // lives as long as std::cout may be used
  output = &buffer;
  std::cout.rdbuf(&buffer);
}

int Fail(const std::string& message) {
  std::cerr << "vemcth: " << message << "\n";
  return kExitUnusable;
}

void SetActivity(const std::string& text) { snprintf(activity, sizeof activity, "%s", text.c_str()); }

int FailOutOfMemory() {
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
  std::cout.flush();
  int error = output != nullptr ? output->error() : 0;
  if (error == 0 && close(1) != 0 && errno != EBADF) error = errno;
  if (error == 0 && output == nullptr && !std::cout) error = EIO;
  if (error != 0) return Fail("cannot write standard output: " + std::string(strerror(error)));
  return status;
}

std::string At(const std::string& file, uint64_t line, uint64_t column) {
  return file + ":" + std::to_string(line) + (column != 0 ? ":" + std::to_string(column) : "");
}

std::string Grouped(uint64_t number) {
  std::string digits = std::to_string(number);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}
