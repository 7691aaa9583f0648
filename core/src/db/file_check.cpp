/*
 * Checks the device database's files by reading them directly rather than through SQLite.
 * PageAuthenticator derives an HMAC key from the database key and the main file's salt, then
 * checks a page's trailing code against its content and page number. authenticator_for builds one
 * from the salt at the start of the main file, and every other check here takes one. check_log
 * follows the write-ahead log's checksum chain frame by frame and counts committed frames whose
 * pages fail that check. PageAudit walks the main file a batch of pages at a time and can later
 * recheck chosen page numbers. A missing or too-short file yields an empty result rather than an
 * error.
 */
#include "db/file_check.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "db/page_crypto.h"
#include "utf8_path.h"

namespace vesket::core::db {

namespace {

// Layout sizes: make rejects a page size with no room for the IV, the HMAC and the salt, and
// authentic reads the last kHmacSize bytes of each page as its code.
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kHmacSize = 64;
constexpr std::size_t kKeySize = 32;
// Each salt byte is XORed with this mask before derivation, so the HMAC key differs from one
// derived from the plain salt.
constexpr std::uint8_t kHmacSaltMask = 0x3a;
constexpr int kHmacKeyIterations = 2;

// The log header is 32 bytes and each frame header 24. The code reads the magic at 0, the version
// at 4, the page size at 8, the salt at 16 and the checksum at 24; in a frame it reads the page
// number at 0, the commit flag at 4, the salt copy at 8 and the checksum at 16.
constexpr std::size_t kLogHeader = 32;
constexpr std::size_t kFrameHeader = 24;
constexpr std::uint32_t kLogMagic = 0x377f0682;  // the low bit says which byte order the checksums use
constexpr std::uint32_t kLogVersion = 3007000;

// Bytes 01 02 03 04 read as 0x01020304 here and as 0x04030201 in get_le32.
std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint32_t get_le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[0]};
}

// The log's running checksum: over pairs of 32-bit words, each read in the byte order the header names.
struct Checksum {
  std::uint32_t s1 = 0;
  std::uint32_t s2 = 0;
  bool operator==(const Checksum&) const = default;
};

// Takes 8 bytes per round and ignores any tail under 8 bytes; unsigned additions wrap modulo 2^32.
// Example from seed {0,0} with words 1 and 2: s1 = 1, s2 = 2 + 1 = 3.
Checksum checksum(bool big_endian, std::span<const std::uint8_t> data, Checksum seed) {
  Checksum sum = seed;
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint32_t x0 = big_endian ? get_be32(&data[i]) : get_le32(&data[i]);
    const std::uint32_t x1 = big_endian ? get_be32(&data[i + 4]) : get_le32(&data[i + 4]);
    sum.s1 += x0 + sum.s2;
    sum.s2 += x1 + sum.s1;
  }
  return sum;
}

// Stored checksums are read big-endian whatever byte order the header names for computing them.
Checksum stored_checksum(const std::uint8_t* p) { return {get_be32(p), get_be32(p + 4)}; }

// A power of two from 512 to 65536: 4096 passes, while 3000 fails because 3000 & 2999 is not zero.
bool valid_page_size(std::uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

std::string text_of(const std::error_code& error) { return error.message(); }

}  // namespace

// ---- PageAuthenticator ----

std::expected<PageAuthenticator, CoreError> PageAuthenticator::make(std::span<const std::uint8_t> key,
                                                                    std::span<const std::uint8_t> salt,
                                                                    std::size_t page_size) {
  if (key.size() != kKeySize || salt.size() != kSaltSize || page_size <= kIvSize + kHmacSize + kSaltSize) {
    return std::unexpected(CoreError::storage("the page check has no usable key, salt or page size"));
  }
  std::array<std::uint8_t, kSaltSize> masked{};
  for (std::size_t i = 0; i < kSaltSize; ++i) masked[i] = salt[i] ^ kHmacSaltMask;
  PageAuthenticator made;
  made.page_size_ = page_size;
  made.hmac_key_.resize(kKeySize);
  // PBKDF2 with HMAC-SHA512 yields the 32-byte key; OpenSSL answers 1 on success.
  const int derived = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()),
                                        masked.data(), static_cast<int>(masked.size()), kHmacKeyIterations,
                                        EVP_sha512(), static_cast<int>(kKeySize), made.hmac_key_.data());
  if (derived != 1) return std::unexpected(CoreError::storage("the page check's key could not be derived"));
  return made;
}

// Clearing the source leaves its destructor nothing to cleanse.
PageAuthenticator::PageAuthenticator(PageAuthenticator&& other) noexcept
    : hmac_key_(std::move(other.hmac_key_)), page_size_(other.page_size_) {
  other.hmac_key_.clear();
}

PageAuthenticator& PageAuthenticator::operator=(PageAuthenticator&& other) noexcept {
  if (this != &other) {
    // The key being replaced is wiped first; the self-move guard keeps a self-assignment from
    // wiping the only key.
    if (!hmac_key_.empty()) OPENSSL_cleanse(hmac_key_.data(), hmac_key_.size());
    hmac_key_ = std::move(other.hmac_key_);
    other.hmac_key_.clear();
    page_size_ = other.page_size_;
  }
  return *this;
}

PageAuthenticator::~PageAuthenticator() {
  if (!hmac_key_.empty()) OPENSSL_cleanse(hmac_key_.data(), hmac_key_.size());
}

// A page of the wrong size never authenticates. Page 1 skips its leading salt. The code covers the
// bytes up to the trailing kHmacSize plus the page number as 4 little-endian bytes, and is
// compared in constant time. Example: page 3 of 4096 bytes covers bytes 0 to 4032 with 03 00 00 00
// and is compared against bytes 4032 to 4096.
bool PageAuthenticator::authentic(std::uint32_t number, std::span<const std::uint8_t> page) const {
  if (page.size() != page_size_) return false;
  const std::size_t start = number == 1 ? kSaltSize : 0;
  const std::size_t end = page_size_ - kHmacSize;
  const std::array<std::uint8_t, 4> number_le{static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                              static_cast<std::uint8_t>(number >> 16),
                                              static_cast<std::uint8_t>(number >> 24)};
  std::array<std::uint8_t, kHmacSize> code{};
  if (!page_hmac_sha512(hmac_key_, page.subspan(start, end - start), number_le, code)) return false;
  return CRYPTO_memcmp(code.data(), page.data() + end, kHmacSize) == 0;
}

// ---- The write-ahead log ----

std::string LogCheck::describe() const {
  // One finding is reported, by priority: a damaged header, then a break before a commit, then
  // unauthentic frames.
  if (header_damaged) return "the write-ahead log's header fails its check";
  if (committed_after_break) {
    return "frame " + std::to_string(break_at.value_or(0)) + " of " + std::to_string(frames) +
           " of the write-ahead log fails its check, before a committed transaction";
  }
  if (unauthentic > 0) {
    return std::to_string(unauthentic) + " of " + std::to_string(frames) +
           " frames of the write-ahead log fail their check";
  }
  return "the write-ahead log passes its check";
}

// Frames are counted with the connection's page size, and a trailing partial frame is ignored.
// Example: page size 4096 makes frames 4120 bytes, so a 32 + 2*4120 + 100 byte log counts 2
// frames. A missing log, or one shorter than its header, gives an empty check.
std::expected<LogCheck, CoreError> check_log(const std::string& log_path, const PageAuthenticator& pages) {
  LogCheck check;
  const std::filesystem::path file = utf8_path(log_path);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error == std::errc::no_such_file_or_directory) return check;
  if (error) return std::unexpected(CoreError::storage(text_of(error)));
  if (size < kLogHeader) return check;  // no frame was ever written after it
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(CoreError::storage("the write-ahead log cannot be read"));

  std::array<std::uint8_t, kLogHeader> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    return std::unexpected(CoreError::storage("the write-ahead log cannot be read"));
  }
  const std::uint32_t magic = get_be32(&header[0]);
  // The magic's low bit picks the byte order in which the checksums read words.
  const bool big_endian = (magic & 1) != 0;
  const std::uint32_t page_size = get_be32(&header[8]);
  // The header must carry the magic, the version, a valid page size, and a checksum over its first
  // 24 bytes that matches bytes 24 to 32.
  const bool header_valid = (magic & ~1u) == kLogMagic && get_be32(&header[4]) == kLogVersion &&
                            valid_page_size(page_size) &&
                            checksum(big_endian, std::span(header).first(24), {}) == stored_checksum(&header[24]);
  const std::size_t frame_size = kFrameHeader + pages.page_size();
  check.frames = (size - kLogHeader) / frame_size;
  if (!header_valid || page_size != pages.page_size()) {
    // SQLite reads a log with a header like this as empty. A log that was never written past its header
    // loses nothing that way; one that holds frames would lose every transaction in it.
    check.header_damaged = check.frames > 0;
    return check;
  }

  Bytes frame(frame_size);
  Checksum seed = stored_checksum(&header[24]);
  bool in_chain = true;
  std::uint64_t pending_unauthentic = 0;  // frames of the transaction not committed yet
  for (std::uint64_t i = 1; i <= check.frames; ++i) {
    if (!in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
      return std::unexpected(CoreError::storage("the write-ahead log cannot be read"));
    }
    const std::uint32_t number = get_be32(&frame[0]);
    const bool commit = get_be32(&frame[4]) != 0;
    // A frame counts as this log's only when its bytes 8 to 16 equal the header's bytes 16 to 24.
    const bool ours = std::equal(frame.begin() + 8, frame.begin() + 16, header.begin() + 16);
    // Each frame's checksum continues from the one stored in the frame before it, so a frame after a
    // damaged one still checks against its own predecessor.
    Checksum sum = checksum(big_endian, std::span(frame).first(8), seed);
    sum = checksum(big_endian, std::span(frame).subspan(kFrameHeader), sum);
    const bool sound = ours && number != 0 && sum == stored_checksum(&frame[16]);
    seed = stored_checksum(&frame[16]);
    // While the chain holds, unauthentic pages are held per transaction and added only when a
    // commit frame closes it. Frames after the last commit therefore never count, and replayed
    // ends at that commit's index.
    if (in_chain && sound) {
      if (!pages.authentic(number, std::span(frame).subspan(kFrameHeader))) ++pending_unauthentic;
      if (commit) {
        check.replayed = i;
        check.unauthentic += std::exchange(pending_unauthentic, 0);
      }
      continue;
    }
    // The first unsound frame ends the chain and is recorded in break_at; later frames only matter
    // as sound commits, whose transactions would be lost.
    if (in_chain) {
      in_chain = false;
      check.break_at = i;
      // The broken frame itself may be a commit of this log: its transaction is lost too.
      if (ours && commit) check.committed_after_break = true;
      continue;
    }
    if (sound && commit) check.committed_after_break = true;
  }
  return check;
}

// None when the file is missing or holds less than one page; otherwise the salt is the file's
// first kSaltSize bytes.
std::expected<std::optional<PageAuthenticator>, CoreError> authenticator_for(const std::string& path,
                                                                             std::span<const std::uint8_t> key,
                                                                             std::size_t page_size) {
  const std::filesystem::path file = utf8_path(path);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error == std::errc::no_such_file_or_directory) return std::optional<PageAuthenticator>();
  if (error) return std::unexpected(CoreError::storage(text_of(error)));
  if (size < page_size) return std::optional<PageAuthenticator>();
  std::ifstream in(file, std::ios::binary);
  std::array<std::uint8_t, PageAuthenticator::kSaltSize> salt{};
  if (!in || !in.read(reinterpret_cast<char*>(salt.data()), salt.size())) {
    return std::unexpected(CoreError::storage("the database file cannot be read"));
  }
  auto made = PageAuthenticator::make(key, salt, page_size);
  if (!made) return std::unexpected(made.error());
  return std::optional<PageAuthenticator>(std::move(*made));
}

// Pages are numbered from 1. A page cut short by the end of the file answers false, not an error.
std::expected<bool, CoreError> page_authentic(const std::string& path, const PageAuthenticator& pages,
                                             std::uint32_t number) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) return std::unexpected(CoreError::storage("the database file cannot be read"));
  Bytes page(pages.page_size());
  in.seekg(static_cast<std::streamoff>(std::uint64_t{number - 1} * page.size()));
  in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
  if (static_cast<std::size_t>(in.gcount()) != page.size()) return false;
  return pages.authentic(number, page);
}

// ---- PageAudit ----

PageAudit::PageAudit(std::string path, PageAuthenticator pages, std::uint32_t first)
    : path_(std::move(path)), pages_(std::move(pages)), next_(first) {}

// Whole pages only, so a trailing partial page is not counted; a size that cannot be read counts
// as 0.
std::uint64_t PageAudit::pages_in_file() const {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(utf8_path(path_), error);
  return error ? 0 : size / pages_.page_size();
}

// Reads up to count pages from next_ and appends failing numbers to failed. It answers true when
// all count pages were read and false at the end of the file; a trailing partial page is recorded
// as failed and ends the walk. Example: with 3 pages left and count 5, next_ advances by 3 and the
// answer is false. A count of 0 answers true at once.
std::expected<bool, CoreError> PageAudit::step(std::uint32_t count, std::vector<std::uint32_t>& failed) {
  std::ifstream in(utf8_path(path_), std::ios::binary);
  if (!in) return std::unexpected(CoreError::storage("the database file cannot be read"));
  const std::size_t page_size = pages_.page_size();
  in.seekg(static_cast<std::streamoff>(std::uint64_t{next_ - 1} * page_size));
  Bytes page(page_size);
  for (std::uint32_t n = 0; n < count; ++n) {
    in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page_size));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) return false;  // the end of the file
    if (got < page_size || !pages_.authentic(next_, page)) failed.push_back(next_);
    ++next_;
    if (got < page_size) return false;
  }
  return true;
}

std::expected<std::vector<std::uint32_t>, CoreError> PageAudit::recheck(std::span<const std::uint32_t> numbers) const {
  std::vector<std::uint32_t> still;
  std::ifstream in(utf8_path(path_), std::ios::binary);
  if (!in) return std::unexpected(CoreError::storage("the database file cannot be read"));
  const std::size_t page_size = pages_.page_size();
  Bytes page(page_size);
  for (std::uint32_t number : numbers) {
    // A short read earlier in the loop sets eof and fail; without clear, the seek and every later
    // read would fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(std::uint64_t{number - 1} * page_size));
    in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page_size));
    const auto got = static_cast<std::size_t>(in.gcount());
    // A number past the end of the file is dropped, not reported as still failing.
    if (got == 0) continue;
    if (got < page_size || !pages_.authentic(number, page)) still.push_back(number);
  }
  return still;
}

}  // namespace vesket::core::db
