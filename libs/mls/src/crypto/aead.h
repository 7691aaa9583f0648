#pragma once
// AES-128-GCM with a 16-byte tag appended to the ciphertext (RFC 5116 style single output).

#include "mls/bytes.h"
#include "mls/error.h"

namespace mls::crypto {

// Returns ciphertext || tag. Key must be 16 bytes, nonce 12 bytes.
[[nodiscard]] Result<Bytes> aead_seal(BytesView key, BytesView nonce, BytesView aad,
                                      BytesView plaintext);

// Opens ciphertext || tag; a wrong key, nonce, aad or a modified ciphertext fails with
// CryptoError "aead authentication failed".
[[nodiscard]] Result<Bytes> aead_open(BytesView key, BytesView nonce, BytesView aad,
                                      BytesView ciphertext);

}  // namespace mls::crypto
