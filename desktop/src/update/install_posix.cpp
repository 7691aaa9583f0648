// Installing an update on POSIX systems: the running executable's file is replaced in place (write
// beside it, flush, rename over it) and started again in this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "update/updater.h"

namespace vesket::desktop::update {
namespace {

std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  // The kernel appends " (deleted)" to this link once the file it names has been replaced or
  // removed, as after replace_executable renames a new file over it. Stripping that suffix gives
  // the path where the new file now lives.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the running executable: " + ec.message());
  std::string text = path.string();
  constexpr std::string_view deleted = " (deleted)";
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return std::filesystem::path(text);
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes) {
  const std::string prefix = "cannot install the update: ";
  const auto dir = target.parent_path();
  // The hidden temporary sits in the target's own folder, so the later rename stays on one file
  // system and swaps the file in one step; mkstemp fills in the six X's.
  std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(prefix + os_error("cannot create a file in " + dir.string()));
  // Closes the descriptor only while it is still open, since fd is set to -1 wherever it was
  // already closed. It also removes the temporary, so a failed step leaves the target as it was.
  auto fail = [&](std::string_view what) {
    std::string text = prefix + os_error(what);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A write interrupted by a signal is retried, and a short write only advances `written`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + temp);
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0) return fail("cannot make " + temp + " executable");
  if (::fsync(fd) != 0) return fail("cannot flush " + temp);
  if (::close(fd) != 0) {
    fd = -1;
    return fail("cannot close " + temp);
  }
  fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace " + target.string());
  // The rename itself reaches the disk with the folder.
  if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

std::string restart() {
  auto target = running_executable();
  if (!target) return target.error();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // /proc/self/cmdline holds the arguments, each ended by a NUL: "app\0--x\0" gives {"app",
  // "--x"}, and the last NUL ends the loop without adding an empty argument.
  for (std::size_t start = 0; start < cmdline.size();) {
    auto end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.emplace_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(target->string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv replaces the process without flushing stdio buffers, so pending output would otherwise
  // be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(target->c_str(), argv.data());
  // execv returns only when it fails.
  return "cannot restart the application: " + os_error(target->string());
}

}  // namespace vesket::desktop::update
