/*
 * Secret owns a byte vector and overwrites it with OPENSSL_cleanse before it is replaced, moved
 * out of or destroyed; free helpers do the same for strings and Bytes. Equality goes through
 * CRYPTO_memcmp, so its timing does not depend on where the bytes differ.
 */
#include "mls/crypto/secret.h"

#include <openssl/crypto.h>

namespace mls::crypto {

Secret::Secret(std::size_t size) : bytes_(size, 0) {}

Secret::Secret(BytesView bytes) : bytes_(bytes.begin(), bytes.end()) {}

Secret::Secret(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) { bytes.clear(); }

Secret::Secret(const Secret& other) : bytes_(other.bytes_) {}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    // The old contents are cleansed first so the previous secret does not linger in the buffer
    // that the assignment reuses or frees.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

// A moved-from vector gives up its buffer, so the secret now lives in one place only.
Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() {
  if (!bytes_.empty()) {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  bytes_.clear();
}

// Copies the text into a Secret, then cleanses and empties the source string, so the secret ends
// up only in the Secret.
Secret take_text(std::string& text) {
  Secret out(BytesView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  wipe(text);
  return out;
}

std::string_view text_of(const Secret& secret) {
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipe(Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

bool constant_time_equal(BytesView a, BytesView b) {
  // A length mismatch returns at once, so only the length, not the content, affects timing. Two
  // empty views are equal without calling CRYPTO_memcmp.
  if (a.size() != b.size()) {
    return false;
  }
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool operator==(const Secret& a, const Secret& b) { return constant_time_equal(a.view(), b.view()); }

}  // namespace mls::crypto
