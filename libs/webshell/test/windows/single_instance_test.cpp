// One process per identifier: a second launch of a real process hands its arguments and working
// directory to the running first one and starts nothing of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "support.h"
#include "webshell/app.h"
#include "win_backend.h"

namespace webshell {
namespace {

struct Launch {
  HANDLE process = nullptr;
  ~Launch() {
    if (process) CloseHandle(process);
  }
  std::optional<DWORD> exit_code() const {
    DWORD code = 0;
    if (!process || WaitForSingleObject(process, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) {
      return std::nullopt;
    }
    return code;
  }
};

// Starts this program as the later launch, in `dir`, with `args` after the identifier.
bool start_second(Launch& launch, const std::string& identifier, const std::wstring& args,
                  const std::wstring& dir) {
  std::wstring command =
      L"\"" + wintest::own_program() + L"\" --second-launch " + win::widen_lossy(identifier) + L" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                      &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  launch.process = info.hProcess;
  return true;
}

Config config_for(const std::string& identifier) {
  Config config;
  config.product_name = "First";
  config.identifier = identifier;
  config.windows.push_back(wintest::main_window("single instance " + identifier, false));
  return config;
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirstAndEnds) {
  const std::string identifier = wintest::unique_identifier("app.vesket.single");
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("launch dir " + identifier);
  std::filesystem::create_directories(dir);

  std::vector<std::string> received;
  std::string received_cwd;
  int handed_over = 0;
  Launch launch;
  auto app =
      Builder()
          .single_instance(
              [&](AppHandle& handle, const std::vector<std::string>& args, const std::string& cwd) {
                ++handed_over;
                received = args;
                received_cwd = cwd;
                handle.exit(0);
              })
          .setup([&](AppHandle& handle) -> std::expected<void, Error> {
            if (!start_second(launch, identifier, L"alpha \"two words\" \u00fcn\u00efcode", dir.wstring())) {
              return std::unexpected(Error{"test", "the second launch cannot start"});
            }
            (void)handle;
            return {};
          })
          .build(config_for(identifier));
  ASSERT_TRUE(app.has_value()) << app.error().message;
  wintest::Watchdog limit(app->handle());  // a lost hand-over fails the test instead of hanging it
  auto status = app->run();
  ASSERT_TRUE(status.has_value()) << status.error().message;
  ASSERT_EQ(*status, 0) << "the hand-over did not come";
  ASSERT_EQ(handed_over, 1);
  ASSERT_EQ(received.size(), 6u);
  EXPECT_NE(received[0].find("webshell_windows_test"), std::string::npos) << received[0];
  EXPECT_EQ(received[1], "--second-launch");
  EXPECT_EQ(received[2], identifier);
  EXPECT_EQ(received[3], "alpha");
  EXPECT_EQ(received[4], "two words");
  EXPECT_EQ(received[5],
            "\xc3\xbc"
            "n"
            "\xc3\xaf"
            "code");
  EXPECT_EQ(std::filesystem::path(win::widen_lossy(received_cwd)), dir);
  // The later launch ended by itself with "handed over, nothing of its own started".
  ASSERT_TRUE(wintest::wait_until([&] { return launch.exit_code().has_value(); }));
  EXPECT_EQ(*launch.exit_code(), 0u);
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, ALaunchAfterTheFirstEndedIsTheFirstItself) {
  const std::string identifier = wintest::unique_identifier("app.vesket.single");
  for (int round = 0; round < 2; ++round) {
    bool setup_ran = false;
    auto app = Builder()
                   .single_instance([](AppHandle&, const std::vector<std::string>&, const std::string&) {})
                   .setup([&](AppHandle& handle) -> std::expected<void, Error> {
                     setup_ran = true;
                     handle.exit(0);
                     return {};
                   })
                   .build(config_for(identifier));
    ASSERT_TRUE(app.has_value()) << app.error().message;
    ASSERT_TRUE(app->run().has_value());
    EXPECT_TRUE(setup_ran) << "round " << round;
  }
}

TEST(SingleInstance, AClaimLeftByAnOwnerThatEndedIsTakenOver) {
  const std::string identifier = wintest::unique_identifier("app.vesket.single");
  const std::wstring mutex_name = L"Local\\webshell.instance." + win::widen_lossy(identifier);
  HANDLE left = nullptr;
  // The thread ends while owning the mutex, as a crashed first process would: the mutex is abandoned.
  std::thread owner([&] { left = CreateMutexW(nullptr, TRUE, mutex_name.c_str()); });
  owner.join();
  bool setup_ran = false;
  auto app = Builder()
                 .single_instance([](AppHandle&, const std::vector<std::string>&, const std::string&) {})
                 .setup([&](AppHandle& handle) -> std::expected<void, Error> {
                   setup_ran = true;
                   handle.exit(0);
                   return {};
                 })
                 .build(config_for(identifier));
  ASSERT_TRUE(app.has_value()) << app.error().message;
  ASSERT_TRUE(app->run().has_value());
  EXPECT_TRUE(setup_ran);
  CloseHandle(left);
}

TEST(SingleInstance, ALaunchThatFindsNoWindowToAnswerFailsClearly) {
  // The mutex is owned by a live thread, but no first process's window exists (one that is ending):
  // the later launch reports that instead of pretending it handed over.
  const std::string identifier = wintest::unique_identifier("app.vesket.single");
  const std::wstring mutex_name = L"Local\\webshell.instance." + win::widen_lossy(identifier);
  HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
    SetEvent(owned);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  WaitForSingleObject(owned, INFINITE);
  auto app = Builder()
                 .single_instance([](AppHandle&, const std::vector<std::string>&, const std::string&) {})
                 .build(config_for(identifier));
  SetEvent(release);
  owner.join();
  CloseHandle(owned);
  CloseHandle(release);
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().code, "single_instance");
  EXPECT_NE(app.error().message.find("no window"), std::string::npos) << app.error().message;
}

}  // namespace
}  // namespace webshell
