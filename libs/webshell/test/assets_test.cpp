/*
 * Tests the embedded asset provider. Brotli-packed entries are decoded on request. The MIME type
 * comes from the path's extension unless the entry names its own. A decoded size that differs from
 * the recorded one, or bytes that cannot be decoded, is reported as "corrupt_asset". The prefetch
 * tests pin down how prefetch, wait_for_prefetch, get and release_prefetched work together:
 * prefetched results are handed over once by get, release_prefetched drops what is left and keeps
 * later prefetches from holding anything, and destruction must stop a running prefetch.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "webshell/assets.h"

namespace webshell {
namespace {

// The buffer is sized by BrotliEncoderMaxCompressedSize with some slack, size goes in as the room
// available and comes back as the bytes written, and resize trims the rest; a failed encode marks
// the test failed but still returns.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// Rows fix the matching rules: the extension is compared case-insensitively ("/a.CSS"), a dot in a
// directory name is not an extension ("/dir.d/noext"), and an unknown extension falls back to
// application/octet-stream.
TEST(Mime, TypesByExtension) {
  const std::pair<const char*, const char*> rows[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/_expo/static/js/web/entry-1.js", "text/javascript; charset=utf-8"},
      {"/a.CSS", "text/css; charset=utf-8"},
      {"/x.wasm", "application/wasm"},
      {"/icon.png", "image/png"},
      {"/f.woff2", "font/woff2"},
      {"/v.svg", "image/svg+xml"},
      {"/m.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  for (const auto& [path, mime] : rows) EXPECT_EQ(mime_type_for_path(path), mime) << path;
}

TEST(EmbeddedAssets, DecompressesServesAndRefuses) {
  const std::string page = "<!doctype html><title>مرحبا</title>" + std::string(5000, 'x');
  static std::vector<std::uint8_t> packed;
  packed = compress(page);
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5};
  // An empty type means "choose by path", so only "/typed.bin" keeps its own; short and long are
  // off by one from the real decoded size, and garbage cannot be decoded at all.
  const EmbeddedAsset table[] = {
      {"/index.html", "", packed, page.size()},
      {"/typed.bin", "text/plain", packed, page.size()},
      {"/short.html", "", packed, page.size() - 1},
      {"/long.html", "", packed, page.size() + 1},
      {"/garbage.js", "", garbage, 10},
  };
  EmbeddedAssets assets(table);

  auto index = assets.get("/index.html");
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(std::string(index->bytes.begin(), index->bytes.end()), page);
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(assets.get("/typed.bin")->mime_type, "text/plain");

  EXPECT_EQ(assets.get("/missing.js").error().code, "not_found");
  EXPECT_EQ(assets.get("/short.html").error().code, "corrupt_asset");
  EXPECT_EQ(assets.get("/long.html").error().code, "corrupt_asset");
  EXPECT_EQ(assets.get("/garbage.js").error().code, "corrupt_asset");
  // An empty input packed and unpacked with an expected size of zero is a success with no bytes,
  // not an error.
  auto empty = brotli_decompress(compress(""), 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Prefetched files are answered exactly as decoded ones, handed over once (not kept), a file asked for
// before the prefetch reached it is not held as well, and a corrupt file is still reported.
TEST(EmbeddedAssets, PrefetchedFilesAreAnsweredTheSameAndHandedOverOnce) {
  const std::string page = "<!doctype html>" + std::string(3000, 'p');
  const std::string script = "console.log('مرحبا');" + std::string(9000, 's');
  static std::vector<std::uint8_t> packed_page, packed_script;
  packed_page = compress(page);
  packed_script = compress(script);
  const std::vector<std::uint8_t> garbage{9, 9, 9};
  const EmbeddedAsset table[] = {
      {"/a.png", "", packed_page, page.size()},
      {"/entry.js", "", packed_script, script.size()},
      {"/index.html", "", packed_page, page.size()},
      {"/early.js", "", packed_script, script.size()},
      {"/broken.js", "", garbage, 10},
  };
  EmbeddedAssets assets(table);
  ASSERT_TRUE(assets.get("/early.js"));  // asked for before the prefetch: never held afterwards
  assets.prefetch();
  // A second prefetch starts nothing new, so the count below is the same as after one call.
  assets.prefetch();  // once
  assets.wait_for_prefetch();
  // Three are held: "/early.js" was already asked for and "/broken.js" cannot be decoded, so
  // neither is kept.
  EXPECT_EQ(assets.prefetched(), 3u);  // a.png, entry.js, index.html

  // The first round takes the held copy (count drops from 3 to 2); the second finds nothing held,
  // decodes afresh and leaves the count at 2.
  for (int round = 0; round < 2; ++round) {  // handed over, then decoded again
    auto entry = assets.get("/entry.js");
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(std::string(entry->bytes.begin(), entry->bytes.end()), script);
    EXPECT_EQ(entry->mime_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(assets.prefetched(), 2u);
  }
  auto index = assets.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(std::string(index->bytes.begin(), index->bytes.end()), page);
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(assets.get("/broken.js").error().code, "corrupt_asset");
  EXPECT_EQ(assets.get("/missing.js").error().code, "not_found");
  // Taking "/index.html" leaves only "/a.png" held.
  EXPECT_EQ(assets.prefetched(), 1u);

  // Once the page has started, what it did not ask for is dropped, and still answered when asked for.
  assets.release_prefetched();
  EXPECT_EQ(assets.prefetched(), 0u);
  auto picture = assets.get("/a.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::string(picture->bytes.begin(), picture->bytes.end()), page);
}

// Released before the prefetch thread reached them, files are never prepared (nor held) afterwards.
TEST(EmbeddedAssets, ReleasedBeforeThePrefetchHoldsNothing) {
  const std::string page = "<!doctype html>" + std::string(3000, 'p');
  static std::vector<std::uint8_t> packed;
  packed = compress(page);
  const EmbeddedAsset table[] = {{"/index.html", "", packed, page.size()},
                                 {"/b.js", "", packed, page.size()}};
  EmbeddedAssets assets(table);
  // Release comes before prefetch here, which is the order this test exists to check.
  assets.release_prefetched();
  assets.prefetch();
  assets.wait_for_prefetch();
  EXPECT_EQ(assets.prefetched(), 0u);
  auto index = assets.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(std::string(index->bytes.begin(), index->bytes.end()), page);
}

// A provider destroyed while its prefetch runs stops and joins it.
TEST(EmbeddedAssets, DestroyedWhilePrefetching) {
  static std::vector<std::uint8_t> packed;
  // Fifty entries of two million bytes each keep the prefetch thread busy, so the provider is
  // destroyed mid-run; the test passes if the destructor returns without hanging or crashing.
  const std::string big(2'000'000, 'z');
  packed = compress(big);
  std::vector<EmbeddedAsset> table;
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back("/f" + std::to_string(i) + ".js");
  for (const auto& name : names) table.push_back({name, "", packed, big.size()});
  {
    EmbeddedAssets assets(table);
    assets.prefetch();
  }
  SUCCEED();
}

}  // namespace
}  // namespace webshell
