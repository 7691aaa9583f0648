// The embedded page's files are brotli streams (desktop/tools/embed_assets.cpp writes them).
#include <brotli/decode.h>

#include "webshell/assets.h"

namespace webshell {

std::expected<std::vector<std::uint8_t>, Error> brotli_decompress(std::span<const std::uint8_t> compressed,
                                                                  std::size_t original_size) {
  std::vector<std::uint8_t> out(original_size);
  std::size_t decoded_size = original_size;
  // A buffer one byte larger than announced lets an over-long stream show up
  // as a size mismatch rather than as a generic failure.
  out.resize(original_size + 1);
  decoded_size = out.size();
  const auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded_size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(Error{"corrupt_asset", "the compressed asset cannot be decoded"});
  }
  if (decoded_size != original_size) {
    return std::unexpected(Error{"corrupt_asset", "the decoded asset has " + std::to_string(decoded_size) +
                                                      " bytes instead of " + std::to_string(original_size)});
  }
  out.resize(original_size);
  return out;
}

}  // namespace webshell
