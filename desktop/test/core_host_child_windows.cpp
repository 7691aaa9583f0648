// vesket-core-host.exe started with CreateProcess, its standard input and output on anonymous pipes.
// The program is the one beside the test program (both are in the build's desktop folder). Ended at
// once with TerminateProcess, as the POSIX form ends it with SIGTERM: nothing is closed cleanly (a
// database keeps its log).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "core_host_process.h"

namespace vesket::desktop::testing {
namespace {

// Converts UTF-8 to UTF-16 in two passes: the first asks only for the length, the second fills it.
// Empty input returns early because a zero length is an error for MultiByteToWideChar.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::filesystem::path core_host_program() {
  std::wstring self(MAX_PATH, L'\0');
  DWORD n = 0;
  // GetModuleFileNameW returns the full buffer size when it truncates, so the buffer doubles (260,
  // 520, ...) until the path fits with room to spare.
  while ((n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()))) == self.size()) {
    self.resize(self.size() * 2);
  }
  self.resize(n);
  return std::filesystem::path(self).parent_path() / L"vesket-core-host.exe";
}

// This process's environment with the changes applied, as a CreateProcess block (sorted, as Windows
// expects; names compared without case).
std::wstring environment_block(const CoreHostChild::Environment& changes) {
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> variables;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1) {
      std::wstring entry(at);
      // The search starts at index 1, so a leading '=' stays part of the name.
      const auto eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
      if (eq == std::wstring::npos) continue;
      variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    // Changes go in after the inherited variables, so they replace them; with NoCase, "Path" and
    // "PATH" are one key.
    if (value) variables[widen(name)] = widen(*value);
    else variables.erase(widen(name));
  }
  std::wstring out;
  for (const auto& [name, value] : variables) out += name + L"=" + value + L'\0';
  // Each entry ends in its own NUL; this extra NUL ends the block.
  out += L'\0';
  return out;
}

// Runs the host with CreateProcessW and talks to it through raw pipe handles, buffering its output
// itself.
class WindowsChild final : public CoreHostChild {
 public:
  explicit WindowsChild(const Environment& environment) {
    // Both pipes are created inheritable; the parent's ends lose that flag just below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to_, &inherit, 0) || !CreatePipe(&from_, &child_out, &inherit, 0)) {
      throw std::runtime_error("CreatePipe failed");
    }
    // Only the child's ends are inherited.
    SetHandleInformation(to_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    // The host's error output goes to the test's own, so its messages show in the test log.
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const std::filesystem::path program = core_host_program();
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    std::wstring block = environment_block(environment);
    PROCESS_INFORMATION info{};
    // bInheritHandles is TRUE so the child receives `child_in` and `child_out` through `startup`.
    const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr,
                                        &startup, &info);
    // The parent's copies of the child's ends are closed even when starting failed, and so that
    // ReadFile on `from_` ends once the child exits.
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (!started) {
      throw std::runtime_error("cannot start " + program.string() + ": error " + std::to_string(GetLastError()));
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
  ~WindowsChild() override {
    if (to_) CloseHandle(to_);
    if (process_) {
      // Terminated and waited for before `from_` is closed, as the posix form ends its child.
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    if (from_) CloseHandle(from_);
  }
  void write(const std::string& text) override {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      DWORD written = 0;
      // At most 1 MiB (1 << 20 = 1048576 bytes) per call, so the count fits a DWORD.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 20));
      if (!WriteFile(to_, at, chunk, &written, nullptr) || written == 0) {
        throw std::runtime_error("vesket-core-host closed its input");
      }
      at += written;
      left -= written;
    }
  }
  int read_byte() override {
    // Refills when all buffered bytes are used; at first size and `next_` are both 0, so the first
    // call reads.
    if (next_ == buffer_.size()) {
      DWORD got = 0;
      buffer_.resize(64 * 1024);
      // A failed read or zero bytes counts as EOF; the buffer is emptied so a later call reads
      // again.
      if (!ReadFile(from_, buffer_.data(), static_cast<DWORD>(buffer_.size()), &got, nullptr) || got == 0) {
        buffer_.clear();
        next_ = 0;
        return EOF;
      }
      buffer_.resize(got);
      next_ = 0;
    }
    // Cast to unsigned char so byte 0xFF returns 255, never -1 (EOF).
    return static_cast<unsigned char>(buffer_[next_++]);
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE to_ = nullptr;
  HANDLE from_ = nullptr;
  std::string buffer_;
  std::size_t next_ = 0;
};

}  // namespace

void CoreHostChild::forget_stored_key(const std::string& key) {
  // Same target prefix the host uses; the result is ignored, so a missing entry is not an error.
  CredDeleteW((L"app.vesket.client/" + widen(key)).c_str(), CRED_TYPE_GENERIC, 0);
}

std::unique_ptr<CoreHostChild> CoreHostChild::start(const Environment& environment) {
  return std::make_unique<WindowsChild>(environment);
}

}  // namespace vesket::desktop::testing
