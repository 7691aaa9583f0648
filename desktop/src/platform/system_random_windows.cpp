/*
 * Fills the buffer from BCryptGenRandom with the system-preferred generator. The first failure is
 * returned with its status, and the bytes are not retried.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "platform/system_random.h"

namespace vesket::desktop {

std::expected<void, std::string> system_random(std::span<std::uint8_t> bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    // Each request is capped at the largest ULONG, so a buffer larger than that is filled in
    // several calls.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - got, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data() + got, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS is an error code, printed here as a signed decimal.
    if (status < 0) return std::unexpected("BCryptGenRandom failed with status " + std::to_string(status));
    // On success the whole chunk was filled, so the offset advances by all of it.
    got += chunk;
  }
  return {};
}

}  // namespace vesket::desktop
