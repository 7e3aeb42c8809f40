// Captures the trace facility's lines for one test and restores silence after.
#ifndef VEMCTH_TESTS_TRACE_CAPTURE_H_
#define VEMCTH_TESTS_TRACE_CAPTURE_H_

#include <string>
#include <vector>

#include "trace_control.h"

class TraceCapture {
 public:
  // `levels` in the facility's setting syntax, e.g. "error" or "flow;parserData=all".
  explicit TraceCapture(const char* levels = "none") {
    standin::SetTraceSink(&TraceCapture::Sink, this);
    standin::SetTraceLevels(levels);
  }
  ~TraceCapture() {
    standin::SetTraceLevels("none");
    standin::SetTraceSink(nullptr, nullptr);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  void SetLevels(const char* levels) { standin::SetTraceLevels(levels); }
  const std::vector<std::string>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }
  // The lines with their "FILE:LINE " prefix removed, easier to compare.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const std::string& line : lines_) {
      size_t space = line.find(' ');
      texts.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return texts;
  }

 private:
  static void Sink(void* context, const char* line) { static_cast<TraceCapture*>(context)->lines_.push_back(line); }
  std::vector<std::string> lines_;
};

#endif  // VEMCTH_TESTS_TRACE_CAPTURE_H_
