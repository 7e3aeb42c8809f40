#include "base/progress.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fail.h"
#include "base/shown.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drawn after this long, and redrawn this often.
const auto kAfter = std::chrono::milliseconds(1000);
const auto kEvery = std::chrono::milliseconds(200);

struct Meter {
  std::mutex mutex;  // guards what, name, total, started and stop
  std::condition_variable wake;
  std::string what, name;
  uint64_t total = 0;
  Clock::time_point started;  // of the reading
  bool reading = false, stop = false;
  std::atomic<uint64_t> read{0};
  std::atomic<bool> drawn{false};
  Clock::time_point begun = Clock::now();  // of the command
  std::thread thread;
};

// Made once and never freed: readers on any thread may still count after it stops.
Meter* meter = nullptr;
std::atomic<bool> active{false};  // drawing may happen

// 1234567 as "1.2 MB".
std::string Bytes(double bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// "vemcth: 14.7 MB of 49.9 MB (29%), 19.8 MB/s, 2 s left: checking the rows
// of big.csv", cut to the terminal's width: the figures first, so that a long
// name is what is cut.
std::string Line(Meter* m) {
  uint64_t read = m->read.load(std::memory_order_relaxed);
  double seconds = std::chrono::duration<double>(Clock::now() - m->started).count();
  double rate = seconds > 0 ? static_cast<double>(read) / seconds : 0;
  std::string line = "vemcth: ";
  if (m->total > 0) {
    uint64_t shown = read < m->total ? read : m->total;
    line += Bytes(static_cast<double>(shown)) + " of " + Bytes(static_cast<double>(m->total)) + " (" +
            std::to_string(shown * 100 / m->total) + "%)";
  } else {
    line += Bytes(static_cast<double>(read));
  }
  line += ", " + Bytes(rate) + "/s";
  if (m->total > read && rate > 0) {
    line += ", " + std::to_string(static_cast<long long>(static_cast<double>(m->total - read) / rate + 0.5)) + " s left";
  }
  line += ": " + m->what + " " + m->name;
  struct winsize size;
  size_t width = ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
  if (line.size() > width) {
    while (width > 0 && (static_cast<unsigned char>(line[width]) & 0xC0) == 0x80) --width;  // a whole character
    line.resize(width);
  }
  return line;
}

void Draw(Meter* m) {
  std::unique_lock<std::mutex> lock(m->mutex);
  while (!m->stop) {
    m->wake.wait_for(lock, kEvery);
    if (m->stop || !m->reading || Clock::now() - m->begun < kAfter) continue;
    std::string line = "\r" + Line(m) + "\x1b[K";
    WriteAll(2, line.data(), line.size());
    m->drawn.store(true);
  }
}

}  // namespace

void StartProgress(bool wanted) {
  if (!wanted || isatty(2) != 1 || meter != nullptr) return;
  meter = new Meter;
  meter->thread = std::thread(Draw, meter);
  active.store(true);
}

void ProgressReading(const char* what, const std::string& name, uint64_t total) {
  if (!active.load()) return;
  std::lock_guard<std::mutex> lock(meter->mutex);
  meter->what = what;
  meter->name = Shown(name);
  meter->total = total;
  meter->started = Clock::now();
  meter->read.store(0, std::memory_order_relaxed);
  meter->reading = true;
}

void ProgressRead(uint64_t bytes) {
  if (active.load(std::memory_order_relaxed)) meter->read.fetch_add(bytes, std::memory_order_relaxed);
}

void StopProgress() {
  if (!active.exchange(false)) return;
  {
    std::lock_guard<std::mutex> lock(meter->mutex);
    meter->stop = true;
  }
  meter->wake.notify_one();
  meter->thread.join();
  ClearProgressNow();
}

void ClearProgressNow() {
  if (meter != nullptr && meter->drawn.exchange(false)) WriteAll(2, "\r\x1b[K", 4);
}
