#include "desktop/serial_queues.h"

#include <exception>
#include <thread>
#include <utility>

namespace vesket::desktop {

SerialQueues::~SerialQueues() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return queues_.empty(); });
}

const void* SerialQueues::next_tag(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(key);
  if (it == queues_.end() || it->second.tasks.empty()) return nullptr;
  return it->second.tasks.front().tag;
}

void SerialQueues::spawn(std::string_view key, std::function<void()> task, webshell::Runtime::FailureHandler on_failure,
                         const void* tag, std::function<void()> on_idle) {
  std::unique_lock lock(mutex_);
  auto it = queues_.find(key);
  if (it != queues_.end()) {
    it->second.tasks.push_back(Task{std::move(task), std::move(on_failure), tag});
    if (on_idle) it->second.on_idle = std::move(on_idle);
    // Woken after the lock is released, the key's thread takes the task at once instead of waking only
    // to wait for the mutex.
    std::shared_ptr<std::condition_variable> work = it->second.work;
    lock.unlock();
    work->notify_one();
    return;
  }
  it = queues_.emplace(std::string(key), Queue{}).first;
  it->second.tasks.push_back(Task{std::move(task), std::move(on_failure), tag});
  it->second.on_idle = std::move(on_idle);
  std::thread([this, name = it->first] { drain(name); }).detach();
}

void SerialQueues::drain(const std::string& key) {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto it = queues_.find(key);
    if (it->second.tasks.empty()) {
      it->second.work->wait_for(lock, linger_, [&] { return !it->second.tasks.empty(); });
      if (it->second.tasks.empty() && it->second.on_idle && !it->second.idle_done) {
        it->second.idle_done = true;
        std::function<void()> idle = it->second.on_idle;
        lock.unlock();
        try {
          idle();
        } catch (...) {
        }
        lock.lock();
        continue;  // tasks queued meanwhile run next; else the thread stays its moment once more
      }
      if (it->second.tasks.empty()) {
        queues_.erase(it);
        ended_.notify_all();
        return;
      }
    }
    Task task = std::move(it->second.tasks.front());
    it->second.tasks.pop_front();
    it->second.idle_done = false;
    lock.unlock();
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
    task = Task{};  // what the task held (a call's responder) goes before the next one starts
    lock.lock();
  }
}

}  // namespace vesket::desktop
