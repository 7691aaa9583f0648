// The headless backend: an event loop without windows, for tests and for
// programs that feed calls themselves (AppHandle::dispatch).
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "../app_core.h"
#include "../backend.h"

namespace webshell::detail {
namespace {

// One loop runs on the thread that calls run_loop; post, post_delayed and quit may come from any
// thread and wake it through wake_. There are no windows, so every window operation fails and
// events are dropped.
class HeadlessBackend final : public Backend {
 public:
  // Set here so on_main_thread answers before the loop starts; run_loop sets it again for its own
  // thread.
  explicit HeadlessBackend(AppCore& core) : core_(core), main_thread_(std::this_thread::get_id()) {}

  int run_loop() override {
    main_thread_ = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    // The first event comes before anything queued earlier with run_on_main.
    tasks_.push_front([this] { core_.first_event(); });
    // Each turn checks quit first, then runs one due timer, then one task, else sleeps. The lock
    // is released while a task runs, so a task can post or quit without deadlock. A quit leaves
    // queued tasks unrun.
    for (;;) {
      if (quit_code_) return *quit_code_;
      const auto now = std::chrono::steady_clock::now();
      if (!timers_.empty() && timers_.begin()->first <= now) {
        auto task = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      // With no timers, it waits until woken; the loop checks everything again after any wake-up.
      if (timers_.empty()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, timers_.begin()->first);
      }
    }
  }

  void quit(int code) override {
    {
      std::lock_guard lock(mutex_);
      // Only the first quit code counts; later calls keep it.
      if (!quit_code_) quit_code_ = code;
    }
    wake_.notify_all();
  }

  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(fn));
    }
    wake_.notify_all();
  }

  void post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      // Due timers run before queued tasks: after post(a) then post_delayed(0 ms, b), b runs
      // first. Timers due at the same instant run in the order they were posted.
      timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
    }
    wake_.notify_all();
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  std::expected<void, Error> create_window(const WindowConfig&) override { return {}; }
  bool has_window(std::string_view) const override { return false; }
  std::vector<std::string> window_labels() const override { return {}; }
  std::expected<void, Error> window_op(std::string_view label, WindowOp) override {
    return std::unexpected(no_window(label));
  }
  std::expected<void, Error> set_title(std::string_view label, std::string_view) override {
    return std::unexpected(no_window(label));
  }
  std::expected<WindowGeometry, Error> geometry(std::string_view label) const override {
    return std::unexpected(no_window(label));
  }
  void deliver_event(std::string_view, std::string_view, const std::vector<std::uint64_t>&,
                     const std::string&) override {}

 private:
  AppCore& core_;
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  std::optional<int> quit_code_;
};

}  // namespace

std::expected<std::unique_ptr<Backend>, Error> make_backend(AppCore& core) {
  return std::make_unique<HeadlessBackend>(core);
}

}  // namespace webshell::detail
