#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/error.h"

namespace webshell {

// One file of the page, ready to be served.
struct Asset {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

// Source of the page's files. Paths are absolute within the app origin and
// already normalised by the shell: they start with "/" and name a file
// ("/index.html", "/_expo/static/js/web/entry-1234.js"); no query, no fragment.
// `get` may be called from any thread.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Error code "not_found" for a path the provider does not hold; any other
  // code means the file exists but cannot be produced (for example "corrupt_asset").
  [[nodiscard]] virtual std::expected<Asset, Error> get(std::string_view path) const = 0;
  // A hint that the page is about to be requested: a provider may prepare its files on another thread
  // meanwhile. `get` answers the same either way.
  virtual void prefetch() const {}
  // The page has started: files prepared for it and not asked for are no longer worth holding (a later
  // request decodes its file again). `get` answers the same either way.
  virtual void release_prefetched() const {}
};

// One row of a build-time generated table: the file brotli-compressed.
// `mime_type` may be empty: the provider then derives it from the path.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime_type;
  std::span<const std::uint8_t> compressed;
  std::size_t original_size;
};

// An AssetProvider over a static table of brotli-compressed files. The table
// must outlive the provider (a generated .cpp holds it in static storage).
//
// Files are decompressed when asked for. `prefetch` decompresses the page's
// files on a thread of their own instead (the document first, then scripts and
// styles, then the rest) while the web engine starts, so the first request of
// each is answered without decoding it; a file prepared this way is handed
// over once and not kept, and `release_prefetched` drops (and stops
// preparing) those the start did not ask for, so the decoded copies do not
// stay in memory.
class EmbeddedAssets final : public AssetProvider {
 public:
  explicit EmbeddedAssets(std::span<const EmbeddedAsset> table);
  ~EmbeddedAssets() override;
  EmbeddedAssets(const EmbeddedAssets&) = delete;
  EmbeddedAssets& operator=(const EmbeddedAssets&) = delete;

  [[nodiscard]] std::expected<Asset, Error> get(std::string_view path) const override;
  void prefetch() const override;
  void release_prefetched() const override;
  [[nodiscard]] std::size_t size() const { return table_.size(); }
  // How many prefetched files are waiting to be handed over (for tests).
  [[nodiscard]] std::size_t prefetched() const;
  // Waits until the prefetch thread, if any, has finished (for tests).
  void wait_for_prefetch() const;

 private:
  struct Prefetch;
  std::span<const EmbeddedAsset> table_;
  std::unique_ptr<Prefetch> prefetch_;
};

// Decompresses one brotli stream whose decoded size is known. Fails (code
// "corrupt_asset") on malformed input, truncated input or a size mismatch.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> brotli_decompress(
    std::span<const std::uint8_t> compressed, std::size_t original_size);

// The MIME type served for a file name, by its extension (case-insensitive):
// "text/html; charset=utf-8" for .html, "text/javascript; charset=utf-8" for
// .js/.mjs, "application/wasm", "image/png", ... and "application/octet-stream"
// for anything unknown.
[[nodiscard]] std::string_view mime_type_for_path(std::string_view path);

}  // namespace webshell
