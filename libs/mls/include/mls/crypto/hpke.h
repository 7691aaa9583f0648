#pragma once
// HPKE (RFC 9180) for DHKEM(X25519, HKDF-SHA256) 0x0020, HKDF-SHA256 0x0001, AES-128-GCM 0x0001.
//
// The mode follows from the inputs given: no PSK and no sender key is base mode, a PSK alone is
// psk mode, a sender key alone is auth mode, both is auth_psk mode (RFC 9180 §5).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "mls/bytes.h"
#include "mls/crypto/random.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"

namespace mls::crypto::hpke {

inline constexpr std::uint16_t kKemId = 0x0020;
inline constexpr std::uint16_t kKdfId = 0x0001;
inline constexpr std::uint16_t kAeadId = 0x0001;
inline constexpr std::size_t kEncSize = 32;  // Nenc
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kPrivateKeySize = 32;

enum class Mode : std::uint8_t { base = 0x00, psk = 0x01, auth = 0x02, auth_psk = 0x03 };

struct KeyPair {
  Secret private_key;
  Bytes public_key;
};

// DeriveKeyPair(ikm) of the KEM (RFC 9180 §7.1.3).
[[nodiscard]] Result<KeyPair> derive_key_pair(BytesView ikm);
// GenerateKeyPair as DeriveKeyPair of 32 random bytes.
[[nodiscard]] Result<KeyPair> generate_key_pair(Random& rng);

// A pre-shared key and its identifier; both must be non-empty (RFC 9180 §5.1 VerifyPSKInputs).
struct Psk {
  BytesView psk;
  BytesView psk_id;
};

// An encryption context (RFC 9180 §5.2). seal and open each advance the sequence number; a
// context is used for one direction only. It cannot be copied: two copies sealing would reuse
// a nonce.
class Context {
 public:
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context(Context&&) noexcept = default;
  Context& operator=(Context&&) noexcept = default;
  ~Context() = default;

  [[nodiscard]] Result<Bytes> seal(BytesView aad, BytesView plaintext);
  [[nodiscard]] Result<Bytes> open(BytesView aad, BytesView ciphertext);
  // Export(exporter_context, L), L at most 255 * 32.
  [[nodiscard]] Result<Secret> export_secret(BytesView exporter_context, std::size_t length) const;
  [[nodiscard]] std::uint64_t sequence() const { return seq_; }

 private:
  friend struct ContextBuilder;
  Context(Secret key, Secret base_nonce, Secret exporter_secret)
      : key_(std::move(key)), base_nonce_(std::move(base_nonce)),
        exporter_secret_(std::move(exporter_secret)) {}
  [[nodiscard]] Result<Bytes> nonce() const;

  Secret key_;
  Secret base_nonce_;
  Secret exporter_secret_;
  std::uint64_t seq_ = 0;
};

struct SenderContext {
  Bytes enc;
  Context context;
};

// SetupBaseS / SetupPSKS / SetupAuthS / SetupAuthPSKS.
[[nodiscard]] Result<SenderContext> setup_sender(BytesView recipient_public_key, BytesView info,
                                                 Random& rng, std::optional<Psk> psk = {},
                                                 std::optional<BytesView> sender_private_key = {});

// SetupBaseR / SetupPSKR / SetupAuthR / SetupAuthPSKR.
[[nodiscard]] Result<Context> setup_receiver(BytesView enc, BytesView recipient_private_key,
                                             BytesView info, std::optional<Psk> psk = {},
                                             std::optional<BytesView> sender_public_key = {});

struct Sealed {
  Bytes enc;
  Bytes ciphertext;
};

// Single-shot Seal<MODE> / Open<MODE> (RFC 9180 §6.1).
[[nodiscard]] Result<Sealed> seal(BytesView recipient_public_key, BytesView info, BytesView aad,
                                  BytesView plaintext, Random& rng, std::optional<Psk> psk = {},
                                  std::optional<BytesView> sender_private_key = {});
[[nodiscard]] Result<Bytes> open(BytesView enc, BytesView recipient_private_key, BytesView info,
                                 BytesView aad, BytesView ciphertext, std::optional<Psk> psk = {},
                                 std::optional<BytesView> sender_public_key = {});

}  // namespace mls::crypto::hpke
