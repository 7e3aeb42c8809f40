/*
 * Worker threads sleep on one condition variable until the count of begun tasks differs from the
 * last one they saw, then run the task outside the lock and count themselves done. Each Begin
 * needs its Wait before the next Begin, because both tasks would share the one finish count.
 */
#include "base/pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

Pool::~Pool() {
  {
    // Set under the lock so that a worker about to sleep cannot miss it.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t Pool::Cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

bool Pool::Start(size_t threads, std::string* error) {
  for (size_t w = 0; w < threads; ++w) {
    try {
      threads_.emplace_back([this, w] { Serve(w); });
    } catch (const std::system_error& e) {  // the system would not start another thread
      *error = "cannot start worker " + std::to_string(w + 1) + ": " + e.code().message();
      return false;
    }
  }
  return true;
}

void Pool::Begin(std::function<void(size_t)> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    finished_ = 0;
    ++tasks_;
  }
  changed_.notify_all();
}

void Pool::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return finished_ == threads_.size(); });
  task_ = nullptr;
}

void Pool::Serve(size_t w) {
  // Starting at 0 lets a worker that first gets the lock after Begin still see task 1 as new.
  size_t seen = 0;
  for (;;) {
    std::function<void(size_t)> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || tasks_ != seen; });
      if (stopping_) return;
      seen = tasks_;
      task = task_;
    }
    task(w);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    changed_.notify_all();
  }
}
