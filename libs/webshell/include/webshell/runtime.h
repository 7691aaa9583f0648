#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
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

  // Called on the worker with a description of the failure when a task
  // throws, so that whoever waits for the task's result can be told.
  using FailureHandler = std::function<void(std::string_view description)>;

  // Queues a task; thread-safe. A task that throws is ended there; its
  // failure goes to `on_failure` when one is given, and the worker goes on.
  void spawn(std::function<void()> task, FailureHandler on_failure = {});
  [[nodiscard]] std::size_t thread_count() const { return workers_.size(); }

  // The process-wide runtime: one worker per hardware thread, at least 2.
  [[nodiscard]] static Runtime& shared();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  struct Task {
    std::function<void()> run;
    FailureHandler on_failure;
  };
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace webshell
