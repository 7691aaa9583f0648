/*
 * Implements the platform hooks with POSIX calls: mkdtemp for a private folder, fork, execv and
 * waitpid to run a child, and raise(SIGKILL) for an abrupt end.
 */
#include "support/platform.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace vesket::core::test {

std::string make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp rewrites the six X characters in place, so the pattern string itself becomes the
  // created path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

ChildExit run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  // A failed fork or wait answers the default ChildExit: not killed, exit code -1.
  if (pid < 0) return {};
  if (pid == 0) {
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the copied parent's destructors and buffers.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return {};
  // Only SIGKILL counts as killed; any other signal reports not killed with exit code -1.
  if (WIFSIGNALED(status)) return {.killed = WTERMSIG(status) == SIGKILL, .exit_code = -1};
  return {.killed = false, .exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void kill_now() {
  raise(SIGKILL);
  _exit(137);  // not reached
}

}  // namespace vesket::core::test
