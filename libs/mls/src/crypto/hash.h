#pragma once
// SHA-256, HMAC-SHA256 and HKDF-SHA256 (RFC 5869) for the suite's Hash, MAC and KDF.

#include <cstddef>
#include <initializer_list>

#include "mls/bytes.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"

namespace mls::crypto {

[[nodiscard]] Result<Bytes> sha256(BytesView data);
// SHA-256 of the concatenation of `parts`, without making it.
[[nodiscard]] Result<Bytes> sha256(std::initializer_list<BytesView> parts);

[[nodiscard]] Result<Bytes> hmac_sha256(BytesView key, BytesView data);

// HKDF-Extract(salt, ikm). An empty salt means HashLen zero bytes (RFC 5869 §2.2).
[[nodiscard]] Result<Secret> hkdf_extract(BytesView salt, BytesView ikm);

// HKDF-Expand(prk, info, length); length at most 255 * 32.
[[nodiscard]] Result<Secret> hkdf_expand(BytesView prk, BytesView info, std::size_t length);

}  // namespace mls::crypto
