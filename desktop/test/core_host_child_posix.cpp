// vesket-core-host started with fork and exec, its standard input and output on pipes; ended with
// SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "core_host_process.h"

namespace vesket::desktop::testing {
namespace {

// Runs the host as a child whose standard input and output are two pipes: `in` carries what the
// test writes, `out` carries what the host prints.
class PosixChild final : public CoreHostChild {
 public:
  explicit PosixChild(const Environment& environment) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      // Only the child runs this branch: the pipe ends become descriptors 0 and 1, and the
      // parent's ends are closed so the child's input reaches EOF once the parent closes `to_`.
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      for (const auto& [name, value] : environment) {
        // Set or unset in the child only, so the test process keeps its own environment.
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
      }
      execl(VESKET_CORE_HOST, VESKET_CORE_HOST, static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit skips flushing stdio buffers copied from the parent.
      _exit(127);
    }
    // With the child's ends closed here, reading `from_` gives EOF once the child exits.
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~PosixChild() override {
    // Closing the input first lets the host see EOF before SIGTERM arrives; waitpid then reaps it.
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  void write(const std::string& text) override {
    std::fputs(text.c_str(), to_);
    // Flushed at once, so the host sees each line without waiting for the buffer to fill.
    std::fflush(to_);
  }
  int read_byte() override { return std::fgetc(from_); }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace

void CoreHostChild::forget_stored_key(const std::string&) {}

std::unique_ptr<CoreHostChild> CoreHostChild::start(const Environment& environment) {
  return std::make_unique<PosixChild>(environment);
}

}  // namespace vesket::desktop::testing
