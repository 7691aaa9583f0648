#pragma once
// What the core's tests need from the operating system, one source file per platform
// (platform_posix.cpp, platform_windows.cpp; the build picks the one for its target).

#include <string>
#include <vector>

namespace vesket::core::test {

// A new, empty folder of its own under the system's temporary folder; its path.
std::string make_temp_dir(const std::string& prefix);

// How a child program ended: killed from outside (or by itself, through `kill_now`), or exited with
// `exit_code`.
struct ChildExit {
  bool killed = false;
  int exit_code = -1;
};

// Starts `program` with `args` and waits for it to end.
ChildExit run_program(const std::string& program, const std::vector<std::string>& args);

// Ends the calling process at once, as a kill from outside would: no destructor, no buffer flushed,
// no file closed cleanly (SIGKILL on POSIX, TerminateProcess on Windows).
[[noreturn]] void kill_now();

}  // namespace vesket::core::test
