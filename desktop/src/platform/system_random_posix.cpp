/*
 * Fills the buffer from getrandom, looping over short reads. Interrupted calls are retried, and
 * any other error is returned as strerror text.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/system_random.h"

namespace vesket::desktop {

std::expected<void, std::string> system_random(std::span<std::uint8_t> bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    // Flags 0 read the default pool and block until it is ready.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vesket::desktop
