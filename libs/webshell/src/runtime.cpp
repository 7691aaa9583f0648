#include "webshell/runtime.h"

#include <algorithm>
#include <exception>
#include <string>

namespace webshell {

Runtime::Runtime(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void Runtime::spawn(std::function<void()> task, FailureHandler on_failure) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Task{std::move(task), std::move(on_failure)});
  }
  wake_.notify_one();
}

void Runtime::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task's failure must not take the worker (and the process) with it.
    std::string failure;
    try {
      task.run();
    } catch (const std::exception& error) {
      failure = error.what();
      if (failure.empty()) failure = "unknown failure";
    } catch (...) {
      failure = "unknown failure";
    }
    if (!failure.empty() && task.on_failure) {
      try {
        task.on_failure(failure);
      } catch (...) {
      }
    }
    // The task (and what it holds, such as a call's responder) goes here, outside the queue's lock.
    task = Task{};
  }
}

Runtime& Runtime::shared() {
  // Never destroyed: detached tasks may still run while the process exits.
  static Runtime* runtime = new Runtime(std::max(2u, std::thread::hardware_concurrency()));
  return *runtime;
}

}  // namespace webshell
