#pragma once
// Serial queues by key: tasks of one key run one at a time in the order they were queued; tasks of
// different keys run at the same time, each key on a thread of its own while it has work. A key's thread
// stays a moment after its queue drains, so that a stream of calls does not start a thread per call.
// When it has stayed that long with nothing to do, the key's idle work (if it was given any) runs on it
// once before it ends: the key's tasks have settled.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "webshell/runtime.h"

namespace vesket::desktop {

class SerialQueues {
 public:
  explicit SerialQueues(std::chrono::milliseconds linger = std::chrono::milliseconds(200)) : linger_(linger) {}
  // Waits for every queue to drain and its thread to end.
  ~SerialQueues();
  SerialQueues(const SerialQueues&) = delete;
  SerialQueues& operator=(const SerialQueues&) = delete;

  // Queues `task` behind the key's earlier tasks. A task that throws is ended there and its failure goes
  // to `on_failure`; the key's later tasks still run.
  // `tag` marks the kind of task for `next_tag`; null marks none. `on_idle`, when given, becomes the
  // key's idle work; tasks queued while it runs wait for it.
  void spawn(std::string_view key, std::function<void()> task, webshell::Runtime::FailureHandler on_failure = {},
             const void* tag = nullptr, std::function<void()> on_idle = {});

  // The tag of the task queued next for the key (the running task is no longer queued), or null when
  // none waits. Tasks are only ever taken by the key's own thread, so for a running task of that key the
  // answer stays true until it returns: a task queued next runs next.
  [[nodiscard]] const void* next_tag(std::string_view key) const;

 private:
  struct Task {
    std::function<void()> run;
    webshell::Runtime::FailureHandler on_failure;
    const void* tag = nullptr;
  };
  struct Queue {
    std::deque<Task> tasks;
    // Wakes this key's lingering thread alone: a call for one device never wakes the others' threads.
    // Shared, so that `spawn` can notify after releasing the lock while the thread may end meanwhile.
    std::shared_ptr<std::condition_variable> work = std::make_shared<std::condition_variable>();
    std::function<void()> on_idle;
    bool idle_done = false;  // the idle work ran since the last task
  };
  void drain(const std::string& key);

  const std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;  // a key's thread ended
  std::map<std::string, Queue, std::less<>> queues_;  // a key is present while its thread runs
};

}  // namespace vesket::desktop
