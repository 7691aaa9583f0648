#pragma once
// SQLCipher's page encryption and authentication with OpenSSL algorithms fetched once per process.
//
// SQLCipher's OpenSSL provider looks AES-256-CBC and the HMAC digest up by name for every page it
// writes or reads; under OpenSSL 3 that lookup takes a lock and costs about as much as the
// cryptography of a small page. The provider registered here computes the same bytes (AES-256-CBC
// without padding, HMAC per RFC 2104 over the same inputs) through algorithms fetched once, so files
// written with either provider read with the other. The random bytes of each page (its IV) come from
// OpenSSL's generator in blocks rather than one call per page.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesket::core::db {

// Registers the provider, once per process, for the connections keyed from then on. Keeps SQLCipher's
// own when an algorithm cannot be fetched.
void use_fetched_page_crypto();

// The provider's random source: `length` bytes from OpenSSL's generator, taken from a per-thread block
// (started again in a forked child). SQLITE_OK, or SQLITE_ERROR when the generator fails.
[[nodiscard]] int page_codec_random(unsigned char* out, std::size_t length);

// HMAC-SHA512 (RFC 2104) of `in` followed by `in2` under `key`, into `out` (64 bytes): the page codec's
// authentication code. False when OpenSSL fails.
[[nodiscard]] bool page_hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                                    std::span<const std::uint8_t> in2, std::span<std::uint8_t, 64> out);

}  // namespace vesket::core::db
