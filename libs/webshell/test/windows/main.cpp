// The Windows test program. Run once under Wine with a display:
//   wine webshell_windows_test.exe [gtest flags]
// With "--second-launch <identifier> [args...]" it is instead the later launch of the single-instance
// test: it builds an application with that identifier and the single-instance facility, and exits with
// 0 when the build handed its arguments over and created nothing of its own, 2 when it found itself the
// first, 3 when the build failed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support.h"
#include "webshell/app.h"

namespace webshell::wintest {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

std::string unique_identifier(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++counter);
}

std::wstring own_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace webshell::wintest

namespace {

int second_launch(const char* identifier) {
  webshell::Config config;
  config.product_name = "Second";
  config.identifier = identifier;
  config.windows.push_back(webshell::wintest::main_window("second launch window"));
  bool setup_ran = false;
  auto app =
      webshell::Builder()
          .single_instance([](webshell::AppHandle&, const std::vector<std::string>&, const std::string&) {})
          .setup([&](webshell::AppHandle& handle) -> std::expected<void, webshell::Error> {
            setup_ran = true;
            handle.exit(0);
            return {};
          })
          .build(config);
  if (!app) {
    std::fprintf(stderr, "second launch: %s\n", app.error().message.c_str());
    return 3;
  }
  auto status = app->run();
  if (setup_ran) return 2;
  return status && *status == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--second-launch") == 0) return second_launch(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
