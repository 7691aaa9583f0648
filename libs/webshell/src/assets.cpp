#include "webshell/assets.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

namespace webshell {

EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedAsset> table) : table_(table) {}

std::expected<Asset, Error> EmbeddedAssets::get(std::string_view path) const {
  auto it = std::ranges::find(table_, path, &EmbeddedAsset::path);
  if (it == table_.end()) return std::unexpected(Error{"not_found", "no asset " + std::string(path)});
  auto bytes = brotli_decompress(it->compressed, it->original_size);
  if (!bytes) {
    return std::unexpected(Error{bytes.error().code, std::string(path) + ": " + bytes.error().message});
  }
  std::string mime(it->mime_type.empty() ? mime_type_for_path(path) : it->mime_type);
  return Asset{std::move(mime), std::move(*bytes)};
}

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

namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array mime_table{
    MimeRow{"html", "text/html; charset=utf-8"},
    MimeRow{"htm", "text/html; charset=utf-8"},
    MimeRow{"js", "text/javascript; charset=utf-8"},
    MimeRow{"mjs", "text/javascript; charset=utf-8"},
    MimeRow{"cjs", "text/javascript; charset=utf-8"},
    MimeRow{"css", "text/css; charset=utf-8"},
    MimeRow{"json", "application/json"},
    MimeRow{"map", "application/json"},
    MimeRow{"webmanifest", "application/manifest+json"},
    MimeRow{"txt", "text/plain; charset=utf-8"},
    MimeRow{"wasm", "application/wasm"},
    MimeRow{"png", "image/png"},
    MimeRow{"jpg", "image/jpeg"},
    MimeRow{"jpeg", "image/jpeg"},
    MimeRow{"gif", "image/gif"},
    MimeRow{"webp", "image/webp"},
    MimeRow{"avif", "image/avif"},
    MimeRow{"svg", "image/svg+xml"},
    MimeRow{"ico", "image/x-icon"},
    MimeRow{"bmp", "image/bmp"},
    MimeRow{"woff", "font/woff"},
    MimeRow{"woff2", "font/woff2"},
    MimeRow{"ttf", "font/ttf"},
    MimeRow{"otf", "font/otf"},
    MimeRow{"mp3", "audio/mpeg"},
    MimeRow{"wav", "audio/wav"},
    MimeRow{"ogg", "audio/ogg"},
    MimeRow{"weba", "audio/webm"},
    MimeRow{"mp4", "video/mp4"},
    MimeRow{"webm", "video/webm"},
    MimeRow{"xml", "application/xml"},
    MimeRow{"pdf", "application/pdf"},
};

}  // namespace

std::string_view mime_type_for_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& row : mime_table) {
    if (row.extension == extension) return row.mime;
  }
  return "application/octet-stream";
}

}  // namespace webshell
