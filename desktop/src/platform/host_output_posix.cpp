/*
 * Copies a whole buffer to standard output with ::write, looping over partial writes until every
 * byte is out or an error other than EINTR stops it.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/host_output.h"

namespace vesket::desktop::host {

bool write_output(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) {
      // An interrupted call wrote nothing, so it is simply repeated.
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace vesket::desktop::host
