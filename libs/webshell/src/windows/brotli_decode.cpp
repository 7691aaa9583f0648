// The Windows build embeds no page yet (no web view is hosted there, see docs/windows.md), so it has
// no brotli decoder: an embedded file cannot be read, and says so.
#include "webshell/assets.h"

namespace webshell {

std::expected<std::vector<std::uint8_t>, Error> brotli_decompress(std::span<const std::uint8_t>, std::size_t) {
  return std::unexpected(Error{"corrupt_asset", "this Windows build cannot decode embedded page files"});
}

}  // namespace webshell
