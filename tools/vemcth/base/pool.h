// A fixed set of worker threads, started once for a command, each running
// the task it is handed with its own index: the rows' typing reading and
// every checking pass of `run --jobs` go through the one pool.
// Ownership: the pool owns its threads; a task's state is its caller's and
// must outlive the Wait that follows its Begin.
// Threads: Begin and Wait are called from one thread (the command's); a
// task runs on every worker at once, and its own state is its own to guard.
#ifndef VEMCTH_TOOL_POOL_H_
#define VEMCTH_TOOL_POOL_H_

#include <stddef.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Pool {
 public:
  Pool() = default;
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The CPUs this process may run on: what a pool is capped at.
  static size_t Cpus();
  // Starts `threads` workers. False with "cannot start worker N: WHY" when
  // the system would not start one (those started stop with the pool).
  bool Start(size_t threads, std::string* error);
  size_t size() const { return threads_.size(); }
  // Runs task(w) on every worker w, returning at once; Wait returns when
  // every worker's task has returned. A task must not throw.
  void Begin(std::function<void(size_t)> task);
  void Wait();

 private:
  void Serve(size_t w);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(size_t)> task_;
  size_t tasks_ = 0;     // begun
  size_t finished_ = 0;  // workers done with the task begun last
  bool stopping_ = false;
};

#endif  // VEMCTH_TOOL_POOL_H_
