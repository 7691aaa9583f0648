#include "support/platform.h"

#include <windows.h>

#include <filesystem>
#include <random>
#include <stdexcept>

namespace vesket::core::test {
namespace {

// The exit code a process ended by `kill_now` reports: what a POSIX shell shows for SIGKILL. No
// program of the tests exits with it on its own.
constexpr UINT kKilledExitCode = 137;

// One argument quoted as CommandLineToArgvW and the C runtime read it back.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

std::string make_temp_dir(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path = base / (prefix + "-" + std::to_string(random()));
    // Fails when the name is taken, so the folder is ours alone.
    if (CreateDirectoryW(path.wstring().c_str(), nullptr)) return path.string();
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("could not create a temporary folder under " + base.string());
}

ChildExit run_program(const std::string& program, const std::vector<std::string>& args) {
  std::wstring command_line = quote(std::filesystem::path(program).wstring());
  for (const auto& arg : args) command_line += L" " + quote(std::filesystem::path(arg).wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return {};
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const bool got = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (!got) return {};
  if (code == kKilledExitCode) return {.killed = true, .exit_code = -1};
  return {.killed = false, .exit_code = static_cast<int>(code)};
}

void kill_now() {
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);
  ExitProcess(kKilledExitCode);  // not reached
}

}  // namespace vesket::core::test
