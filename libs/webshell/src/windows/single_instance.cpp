// One process per application identifier, in the user's session, through a named mutex. The first
// process makes a message-only window named after the identifier, then creates the mutex and keeps it
// owned by its main thread. A later launch finds the mutex owned, looks up that window and hands it its
// arguments and working directory in one WM_COPYDATA message (UTF-8 JSON); the first process runs the
// handler from its loop, and the later launch starts nothing of its own.
//
// The window exists before the mutex is taken, so a launch that finds the mutex owned always finds the
// window too. A first process that ended without releasing the mutex (a crash) leaves it abandoned: the
// next launch takes it over and becomes the first.
// clang-format off
#include "win_backend.h"  // windows.h first: the other system headers need it
// clang-format on

#include <shellapi.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../app_core.h"
#include "../facilities.h"

namespace webshell::detail {
namespace {

constexpr ULONG_PTR kHandOver = 0x57534931;  // "WSI1": this facility's message, version 1
constexpr DWORD kMaxHandOverBytes = 1 << 20;
constexpr UINT kAnswerTimeoutMs = 10000;
constexpr std::size_t kMaxIdentifier = 200;  // the kernel object's name stays under MAX_PATH

HINSTANCE instance() {
  return GetModuleHandleW(nullptr);
}

Error failure(std::string what) {
  return Error{"single_instance", std::move(what)};
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(win::narrow(argv[i]));
  LocalFree(argv);
  return args;
}

std::string current_directory() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return {};
  std::wstring dir(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, dir.data());
  dir.resize(written);
  return win::narrow(dir);
}

class MutexInstance final : public SingleInstance {
 public:
  MutexInstance(AppCore& core, SecondInstanceHandler handler) : core_(core), handler_(std::move(handler)) {}

  ~MutexInstance() override {
    if (window_) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
    if (mutex_) {
      if (owned_) ReleaseMutex(mutex_);  // from another thread this fails, and the mutex is abandoned
      CloseHandle(mutex_);
    }
  }

  std::expected<void, Error> make_window(const std::wstring& class_name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MutexInstance::proc;
    wc.hInstance = instance();
    wc.lpszClassName = class_name.c_str();
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance(),
                              nullptr);
    if (!window_)
      return std::unexpected(
          failure("the instance window cannot be made: " + win::system_message(GetLastError())));
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
  }

  // True when this process now owns the mutex (it is the first).
  std::expected<bool, Error> take(const std::wstring& name) {
    mutex_ = CreateMutexW(nullptr, TRUE, name.c_str());
    if (!mutex_)
      return std::unexpected(
          failure("the instance mutex cannot be made: " + win::system_message(GetLastError())));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      owned_ = true;
      return true;
    }
    // It existed: owned by a running first process, or left behind by one that is gone.
    const DWORD state = WaitForSingleObject(mutex_, 0);
    owned_ = state == WAIT_OBJECT_0 || state == WAIT_ABANDONED;
    return owned_;
  }

  // Gives up this process's window (it is not the first) so that the lookup finds only the first's.
  void drop_window() {
    if (!window_) return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  void received(const COPYDATASTRUCT& data) {
    if (data.dwData != kHandOver || data.cbData > kMaxHandOverBytes || (data.cbData > 0 && !data.lpData))
      return;
    const std::string_view text(static_cast<const char*>(data.lpData), data.cbData);
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("args") || !message["args"].is_array() ||
        !message.contains("cwd") || !message["cwd"].is_string()) {
      return;
    }
    std::vector<std::string> args;
    for (const auto& arg : message["args"]) {
      if (!arg.is_string()) return;
      args.push_back(arg.get<std::string>());
    }
    std::string cwd = message["cwd"].get<std::string>();
    if (!handler_) return;
    // Runs from the loop, like every other event of the application, after the sender was answered.
    std::weak_ptr<AppCore> weak = core_.weak_from_this();
    core_.backend().post([weak, self = this, args = std::move(args), cwd = std::move(cwd)] {
      if (auto core = weak.lock()) {
        AppHandle app = core->handle();
        if (core->facilities.instance.get() == self) self->handler_(app, args, cwd);
      }
    });
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<MutexInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_COPYDATA) {
      self->received(*reinterpret_cast<const COPYDATASTRUCT*>(lparam));
      return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  AppCore& core_;
  SecondInstanceHandler handler_;
  HWND window_ = nullptr;
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

// Hands this launch's arguments to the first process's window.
std::expected<void, Error> hand_over(const std::wstring& class_name) {
  HWND first = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr);
  if (!first) return std::unexpected(failure("the running instance has no window to answer"));
  // The first process may bring its window to the front: this launch is what the user just started.
  DWORD first_process = 0;
  GetWindowThreadProcessId(first, &first_process);
  if (first_process) AllowSetForegroundWindow(first_process);

  const std::string text = nlohmann::json{{"args", own_arguments()}, {"cwd", current_directory()}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kMaxHandOverBytes)
    return std::unexpected(failure("the launch's arguments are too long to hand over"));
  COPYDATASTRUCT data{};
  data.dwData = kHandOver;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = const_cast<char*>(text.data());  // read only, by the API's contract
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                           SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerTimeoutMs, &answer) ||
      answer != TRUE) {
    return std::unexpected(failure("the running instance did not answer"));
  }
  return {};
}

}  // namespace

std::expected<InstanceClaim, Error> claim_single_instance(AppCore& core, SecondInstanceHandler handler) {
  const std::string& identifier = core.config.identifier;
  if (identifier.size() > kMaxIdentifier) {
    return std::unexpected(failure("the identifier is too long to name the single instance"));
  }
  const std::wstring id = win::widen_lossy(identifier);
  const std::wstring class_name = L"webshell.instance." + id;
  const std::wstring mutex_name = L"Local\\webshell.instance." + id;

  auto instance = std::make_unique<MutexInstance>(core, std::move(handler));
  if (auto made = instance->make_window(class_name); !made) return std::unexpected(made.error());
  auto first = instance->take(mutex_name);
  if (!first) return std::unexpected(first.error());
  if (*first) return InstanceClaim{InstanceRole::first, std::move(instance)};

  instance->drop_window();
  if (auto handed = hand_over(class_name); !handed) return std::unexpected(handed.error());
  return InstanceClaim{InstanceRole::second, nullptr};
}

}  // namespace webshell::detail
