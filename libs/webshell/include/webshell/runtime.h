#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace webshell {

// A fixed pool of worker threads running detached tasks in submission order
// (several at once). Any number of executors can exist; `shared()` is the
// process-wide one, created at its first use and never destroyed (so tasks
// still running at exit never race its destruction).
class Runtime {
 public:
  explicit Runtime(std::size_t threads);
  // Finishes the queued tasks, then joins the workers.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task; thread-safe. A task that throws is dropped silently (tasks
  // are expected to catch their own failures and answer with values).
  void spawn(std::function<void()> task);
  [[nodiscard]] std::size_t thread_count() const { return workers_.size(); }

  // The process-wide runtime: one worker per hardware thread, at least 2.
  [[nodiscard]] static Runtime& shared();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace webshell
