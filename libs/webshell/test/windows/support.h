#pragma once
// What the Windows tests share: waiting for a condition while the thread's messages are handled, unique
// names, and a run of an application with a time limit.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "webshell/app_handle.h"
#include "webshell/config.h"

namespace webshell::wintest {

// Waits until `done` answers true, handling this thread's window messages meanwhile (the windows and
// the tray icon of the thread keep working). False after `limit`.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// A name no earlier test of this run or an earlier run used: "<prefix>.<process id>.<counter>".
std::string unique_identifier(const std::string& prefix);

// A window "main" with this title and visibility.
inline WindowConfig main_window(std::string title, bool visible = true) {
  WindowConfig window;
  window.title = std::move(title);
  window.visible = visible;
  return window;
}

// The path of this test program.
std::wstring own_program();

// Ends the application's loop with status 99 when it still runs after `limit`: a test whose awaited
// event never comes fails instead of hanging. Cancelled when it goes out of scope.
class Watchdog {
 public:
  explicit Watchdog(AppHandle app, std::chrono::milliseconds limit = std::chrono::seconds(60))
      : thread_([this, app, limit] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, limit, [this] { return cancelled_; })) app.exit(99);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::thread thread_;
};

}  // namespace webshell::wintest
