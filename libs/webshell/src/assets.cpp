/*
 * Serves files from a table of brotli streams, decoding each one when asked, and can decode them
 * ahead of time on one background thread. The shared Prefetch record, guarded by its mutex, holds
 * one state and one buffer per table entry. Both get and the thread consult it, so a file is kept
 * decoded at most once and a buffer that was handed out or released is never refilled. MIME types
 * come from the table entry, or from the path's extension when the entry's type is empty.
 */
#include "webshell/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <thread>
#include <utility>

namespace webshell {

// Per file: not prepared yet, prepared and waiting, or already asked for (the prefetch thread then
// leaves it alone, or drops what it decoded, so a file is never held twice).
struct EmbeddedAssets::Prefetch {
  // An entry is pending until get, release or the thread touches it; ready only after the thread
  // stored its bytes; taken is never left again.
  enum class State : std::uint8_t { pending, ready, taken };
  mutable std::mutex mutex;
  std::vector<State> state;
  // Indexed like the table; a slot holds bytes only while its state is ready.
  std::vector<std::vector<std::uint8_t>> ready;
  bool started = false;
  std::jthread thread;
};

EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedAsset> table)
    : table_(table), prefetch_(std::make_unique<Prefetch>()) {
  prefetch_->state.assign(table_.size(), Prefetch::State::pending);
  prefetch_->ready.resize(table_.size());
}

EmbeddedAssets::~EmbeddedAssets() {
  // Stops between two files and joins: the thread reads the table and the state.
  if (prefetch_->thread.joinable()) {
    prefetch_->thread.request_stop();
    prefetch_->thread.join();
  }
}

// Finds the entry by exact path with a linear search. Bytes the thread already decoded are moved
// out. Otherwise the entry is marked taken under the lock and then decoded outside it, so the
// thread skips the file or drops its own copy.
std::expected<Asset, Error> EmbeddedAssets::get(std::string_view path) const {
  auto it = std::ranges::find(table_, path, &EmbeddedAsset::path);
  if (it == table_.end()) return std::unexpected(Error{"not_found", "no asset " + std::string(path)});
  std::string mime(it->mime_type.empty() ? mime_type_for_path(path) : it->mime_type);
  const auto index = static_cast<std::size_t>(it - table_.begin());
  {
    std::lock_guard lock(prefetch_->mutex);
    auto& state = prefetch_->state[index];
    if (state == Prefetch::State::ready) {
      state = Prefetch::State::taken;
      return Asset{std::move(mime), std::exchange(prefetch_->ready[index], {})};
    }
    // Marked taken even if the decode below fails, so the thread never retries it; each later get
    // decodes again.
    state = Prefetch::State::taken;
  }
  auto bytes = brotli_decompress(it->compressed, it->original_size);
  if (!bytes) {
    return std::unexpected(Error{bytes.error().code, std::string(path) + ": " + bytes.error().message});
  }
  return Asset{std::move(mime), std::move(*bytes)};
}

void EmbeddedAssets::prefetch() const {
  std::lock_guard lock(prefetch_->mutex);
  if (std::exchange(prefetch_->started, true)) return;  // once
  // The document first, then what it loads (scripts, styles), then the rest, each group in table order.
  std::vector<std::size_t> order;
  // Ranks entries by MIME type: for a table [logo.png, index.html, app.js] the order is
  // index.html, app.js, logo.png.
  auto rank = [this](std::size_t i) {
    const auto mime = table_[i].mime_type.empty() ? mime_type_for_path(table_[i].path) : table_[i].mime_type;
    if (mime.starts_with("text/html")) return 0;
    if (mime.starts_with("text/javascript") || mime.starts_with("text/css")) return 1;
    return 2;
  };
  for (int group = 0; group < 3; ++group) {
    for (std::size_t i = 0; i < table_.size(); ++i) {
      if (rank(i) == group) order.push_back(i);
    }
  }
  // The thread captures this; the destructor requests a stop and joins, so the thread never
  // outlives the table or the record.
  prefetch_->thread = std::jthread([this, order = std::move(order)](std::stop_token stop) {
    for (const auto i : order) {
      if (stop.stop_requested()) return;
      {
        std::lock_guard lock(prefetch_->mutex);
        // Skipped without decoding when get or release already took it.
        if (prefetch_->state[i] != Prefetch::State::pending) continue;
      }
      // A file that does not decode is left to `get`, which reports it.
      auto bytes = brotli_decompress(table_[i].compressed, table_[i].original_size);
      if (!bytes) continue;
      std::lock_guard lock(prefetch_->mutex);
      // Checked again because get or release may have taken the file while it was decoding; the
      // fresh bytes are then freed.
      if (prefetch_->state[i] != Prefetch::State::pending) continue;
      prefetch_->ready[i] = std::move(*bytes);
      prefetch_->state[i] = Prefetch::State::ready;
    }
  });
}

// Blocks any further prefetching and marks every entry taken, so later get calls decode straight
// from the table.
void EmbeddedAssets::release_prefetched() const {
  std::vector<std::vector<std::uint8_t>> dropped;
  {
    std::lock_guard lock(prefetch_->mutex);
    prefetch_->started = true;  // a prefetch asked for after this would only fill what was just dropped
    for (std::size_t i = 0; i < table_.size(); ++i) {
      // Files still pending are marked too, so a prefetch under way skips them.
      if (prefetch_->state[i] == Prefetch::State::taken) continue;
      dropped.push_back(std::exchange(prefetch_->ready[i], {}));
      prefetch_->state[i] = Prefetch::State::taken;
    }
  }
  // Freed here, outside the lock.
}

std::size_t EmbeddedAssets::prefetched() const {
  std::lock_guard lock(prefetch_->mutex);
  return static_cast<std::size_t>(std::ranges::count(prefetch_->state, Prefetch::State::ready));
}

// Blocks until the thread has gone through its whole order; does nothing when prefetch never
// started one or it was already joined.
void EmbeddedAssets::wait_for_prefetch() const {
  std::jthread* thread = nullptr;
  {
    std::lock_guard lock(prefetch_->mutex);
    thread = &prefetch_->thread;
  }
  if (thread->joinable()) thread->join();
}

namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view mime;
};

// Extensions are lowercase and mime_type_for_path lowercases before matching; the first equal row
// wins.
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

// Uses the text after the last dot of the last path segment. "img/Logo.PNG" gives image/png;
// "v1.2/README" has no dot in its name and "a.tar.gz" ends in the unlisted gz, so both give
// application/octet-stream.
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
