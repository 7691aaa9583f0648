#pragma once
// Checks of a device database's files read straight from disk, without SQLite: the authentication code
// that the page codec keeps in every page, and the write-ahead log's frame chain.
//
// The page codec (SQLCipher 4 defaults, raw key) ends each page with its 16-byte IV and a 64-byte
// HMAC-SHA512 over the page's ciphertext and IV followed by the page number (4 bytes, little-endian). The
// HMAC key is PBKDF2-HMAC-SHA512 of the database key over the file's salt (the first 16 bytes of page 1,
// which the codec leaves in the clear) with every byte xored with 0x3a, two iterations. Page 1's code
// covers the page from byte 16 on.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/core_error.h"

namespace vesket::core::db {

class PageAuthenticator {
 public:
  static constexpr std::size_t kSaltSize = 16;
  // The authenticator for pages of `page_size` bytes of the file whose salt is `salt`, under `key`.
  [[nodiscard]] static std::expected<PageAuthenticator, CoreError> make(std::span<const std::uint8_t> key,
                                                                        std::span<const std::uint8_t> salt,
                                                                        std::size_t page_size);
  PageAuthenticator(PageAuthenticator&& other) noexcept;
  PageAuthenticator& operator=(PageAuthenticator&& other) noexcept;
  PageAuthenticator(const PageAuthenticator&) = delete;
  PageAuthenticator& operator=(const PageAuthenticator&) = delete;
  ~PageAuthenticator();

  // True when `page` (page_size bytes, as stored) carries a valid code for page number `number`.
  [[nodiscard]] bool authentic(std::uint32_t number, std::span<const std::uint8_t> page) const;
  [[nodiscard]] std::size_t page_size() const { return page_size_; }

 private:
  PageAuthenticator() = default;
  Bytes hmac_key_;
  std::size_t page_size_ = 0;
};

// What the check of a write-ahead log found. SQLite replays a log up to its last commit frame before the
// first frame that breaks the checksum chain (or carries other salts) and drops the rest without a word;
// that is right for a crash in the middle of a write, whose last frames were never committed, and wrong
// for damage to frames that a commit already made part of the device.
struct LogCheck {
  std::uint64_t frames = 0;           // whole frames in the file
  std::uint64_t replayed = 0;         // frames SQLite will replay (up to its last commit frame)
  std::optional<std::uint64_t> break_at;  // the first frame that breaks the chain, counted from 1
  bool header_damaged = false;        // the header does not check, while the file holds frames
  bool committed_after_break = false; // a commit frame of this log at or after the break
  std::uint64_t unauthentic = 0;      // replayed frames whose page fails its code under the key
  // The log would lose or misread committed work: the device must not open as if nothing happened.
  [[nodiscard]] bool damaged() const { return header_damaged || committed_after_break || unauthentic > 0; }
  [[nodiscard]] std::string describe() const;
};

// Checks the log at `log_path` (a missing or empty file checks clean) against the pages' codes.
[[nodiscard]] std::expected<LogCheck, CoreError> check_log(const std::string& log_path, const PageAuthenticator& pages);

// Reads the salt of the database file at `path` and makes its authenticator; none when the file holds
// less than one page (a new database).
[[nodiscard]] std::expected<std::optional<PageAuthenticator>, CoreError> authenticator_for(
    const std::string& path, std::span<const std::uint8_t> key, std::size_t page_size);

// Reads page `number` of the database file at `path` and checks its code (a page beyond the file's end
// does not check).
[[nodiscard]] std::expected<bool, CoreError> page_authentic(const std::string& path, const PageAuthenticator& pages,
                                                            std::uint32_t number);

// Authenticates the pages of the main file `count` at a time, each call opening and closing the file,
// so that a caller can spread the work and hold no lock while it runs.
class PageAudit {
 public:
  PageAudit(std::string path, PageAuthenticator pages, std::uint32_t first = 1);
  // Checks up to `count` pages from where the last call stopped; answers the numbers of those that fail
  // (a page cut short by the file's end included). False once the whole file has been checked.
  [[nodiscard]] std::expected<bool, CoreError> step(std::uint32_t count, std::vector<std::uint32_t>& failed);
  // Reads and checks the given pages again now (a page beyond the file's end is no longer there and
  // passes); answers those that still fail.
  [[nodiscard]] std::expected<std::vector<std::uint32_t>, CoreError> recheck(std::span<const std::uint32_t> pages) const;
  [[nodiscard]] std::uint64_t pages_in_file() const;

 private:
  std::string path_;
  PageAuthenticator pages_;
  std::uint32_t next_;
};

}  // namespace vesket::core::db
