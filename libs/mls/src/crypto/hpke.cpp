/*
 * HPKE (RFC 9180) with a DHKEM over X25519, this module's HKDF-SHA256 and AES-128-GCM. A sender
 * runs encap and a receiver runs decap, and both reach the same shared secret. key_schedule turns
 * that secret, together with info and an optional PSK, into a Context holding the AEAD key, base
 * nonce and exporter secret. Context's sequence number is shared by seal and open: each successful
 * call moves it on by one. Both sides must therefore seal and open messages in the same order for
 * the nonces to match. The free seal and open wrap setup plus one message.
 */
#include "mls/crypto/hpke.h"

#include <array>
#include <limits>
#include <string_view>

#include "crypto/try.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "crypto/suite.h"
#include "crypto/x25519.h"

namespace mls::crypto::hpke {
namespace {

constexpr std::string_view kVersionLabel = "HPKE-v1";
// suite_id of the KEM ("KEM" || I2OSP(kem_id, 2)) and of the whole scheme
// ("HPKE" || I2OSP(kem_id, 2) || I2OSP(kdf_id, 2) || I2OSP(aead_id, 2)), RFC 9180 §4.1 and §5.1.
constexpr std::array<std::uint8_t, 5> kKemSuite{'K', 'E', 'M', kKemId >> 8, kKemId & 0xff};
// kKemSuite scopes the KEM derivations (eae_prk, shared_secret, dkp_prk, sk), while kHpkeSuite
// scopes the key schedule and exporter.
constexpr std::array<std::uint8_t, 10> kHpkeSuite{
    'H', 'P', 'K', 'E', kKemId >> 8, kKemId & 0xff, kKdfId >> 8, kKdfId & 0xff, kAeadId >> 8,
    kAeadId & 0xff};

void append(Bytes& out, BytesView v) { out.insert(out.end(), v.begin(), v.end()); }
void append(Bytes& out, std::string_view v) { out.insert(out.end(), v.begin(), v.end()); }

// LabeledExtract(salt, label, ikm) = Extract(salt, "HPKE-v1" || suite_id || label || ikm)
Result<Secret> labeled_extract(BytesView suite, BytesView salt, std::string_view label,
                               BytesView ikm) {
  Bytes labeled;
  labeled.reserve(kVersionLabel.size() + suite.size() + label.size() + ikm.size());
  append(labeled, kVersionLabel);
  append(labeled, suite);
  append(labeled, label);
  append(labeled, ikm);
  // The labeled input contains the ikm, so it is held as a Secret like the ikm itself.
  const Secret input(std::move(labeled));
  return hkdf_extract(salt, input);
}

// LabeledExpand(prk, label, info, L) = Expand(prk, I2OSP(L, 2) || "HPKE-v1" || suite_id ||
// label || info, L)
Result<Secret> labeled_expand(BytesView suite, BytesView prk, std::string_view label,
                              BytesView info, std::size_t length) {
  // L is written in two bytes below, so larger lengths cannot be encoded. hkdf_expand further caps
  // them at 255 * 32 = 8160.
  if (length > std::numeric_limits<std::uint16_t>::max()) {
    return fail(Errc::CryptoError, "hpke expand length too large");
  }
  Bytes labeled;
  labeled.reserve(2 + kVersionLabel.size() + suite.size() + label.size() + info.size());
  // For example, L = 32 is written as 00 20.
  labeled.push_back(static_cast<std::uint8_t>(length >> 8));
  labeled.push_back(static_cast<std::uint8_t>(length & 0xff));
  append(labeled, kVersionLabel);
  append(labeled, suite);
  append(labeled, label);
  append(labeled, info);
  return hkdf_expand(prk, labeled, length);
}

// ExtractAndExpand(dh, kem_context) of DHKEM (RFC 9180 §4.1).
Result<Secret> extract_and_expand(BytesView dh, BytesView kem_context) {
  // An empty salt makes hkdf_extract use 32 zero bytes.
  MLS_TRY(eae_prk, labeled_extract(kKemSuite, {}, "eae_prk", dh));
  return labeled_expand(kKemSuite, eae_prk, "shared_secret", kem_context, kHashSize);
}

struct Encapsulated {
  Secret shared_secret;
  // enc is the ephemeral public key, which the recipient needs to repeat the DH.
  Bytes enc;
};

// Encap / AuthEncap.
Result<Encapsulated> encap(BytesView pk_r, Random& rng, std::optional<BytesView> sk_s) {
  // Each call makes a fresh ephemeral key pair, so two encapsulations to the same key differ.
  MLS_TRY(ephemeral, generate_key_pair(rng));
  MLS_TRY(dh1, x25519(ephemeral.private_key, pk_r));
  Bytes dh = dh1.copy_bytes();
  // kem_context is enc || pkR, or enc || pkR || pkS in auth mode: 64 or 96 bytes.
  Bytes kem_context = ephemeral.public_key;
  append(kem_context, pk_r);
  // Auth mode adds a second DH between the sender's static key and pkR, so dh grows to 64 bytes
  // and proves the sender held sk_s.
  if (sk_s) {
    MLS_TRY(dh2, x25519(*sk_s, pk_r));
    append(dh, dh2);
    MLS_TRY(pk_s, x25519_public_key(*sk_s));
    append(kem_context, pk_s);
  }
  const Secret dh_secret(std::move(dh));
  MLS_TRY(shared, extract_and_expand(dh_secret, kem_context));
  return Encapsulated{std::move(shared), std::move(ephemeral.public_key)};
}

// Decap / AuthDecap.
Result<Secret> decap(BytesView enc, BytesView sk_r, std::optional<BytesView> pk_s) {
  // enc must be the sender's 32-byte ephemeral X25519 public key.
  if (enc.size() != kEncSize) {
    return fail(Errc::CryptoError, "hpke enc must be 32 bytes");
  }
  // DH(skR, enc) equals the sender's DH(ephemeral sk, pkR), so both sides get the same bytes.
  MLS_TRY(dh1, x25519(sk_r, enc));
  Bytes dh = dh1.copy_bytes();
  // The receiver derives pkR from its private key to rebuild kem_context in the sender's order.
  MLS_TRY(pk_r, x25519_public_key(sk_r));
  Bytes kem_context(enc.begin(), enc.end());
  append(kem_context, pk_r);
  if (pk_s) {
    MLS_TRY(dh2, x25519(sk_r, *pk_s));
    append(dh, dh2);
    append(kem_context, *pk_s);
  }
  const Secret dh_secret(std::move(dh));
  return extract_and_expand(dh_secret, kem_context);
}

// The mode follows from whether a PSK and an authenticating key are present. It becomes the first
// byte of the key schedule context, so the two sides must agree on it.
Mode mode_of(const std::optional<Psk>& psk, bool auth) {
  if (psk) {
    return auth ? Mode::auth_psk : Mode::psk;
  }
  return auth ? Mode::auth : Mode::base;
}

}  // namespace

struct ContextBuilder {
  // KeySchedule<ROLE>(mode, shared_secret, info, psk, psk_id), RFC 9180 §5.1.
  static Result<Context> key_schedule(Mode mode, BytesView shared_secret, BytesView info,
                                      const std::optional<Psk>& psk) {
    // In base and auth modes psk and psk_id are both empty. When a Psk is given, both must be
    // non-empty.
    if (psk && (psk->psk.empty() || psk->psk_id.empty())) {
      return fail(Errc::CryptoError, "hpke psk and psk_id must both be non-empty");
    }
    const BytesView psk_value = psk ? psk->psk : BytesView{};
    const BytesView psk_id = psk ? psk->psk_id : BytesView{};
    MLS_TRY(psk_id_hash, labeled_extract(kHpkeSuite, {}, "psk_id_hash", psk_id));
    MLS_TRY(info_hash, labeled_extract(kHpkeSuite, {}, "info_hash", info));
    // context = mode || psk_id_hash || info_hash, which is 1 + 32 + 32 = 65 bytes.
    Bytes context{static_cast<std::uint8_t>(mode)};
    append(context, psk_id_hash);
    append(context, info_hash);
    // The KEM's shared secret acts as the salt and the PSK as the ikm.
    MLS_TRY(secret, labeled_extract(kHpkeSuite, shared_secret, "secret", psk_value));
    // key, base_nonce and exporter secret all come from one secret with different labels: 16, 12
    // and 32 bytes.
    MLS_TRY(key, labeled_expand(kHpkeSuite, secret, "key", context, kAeadKeySize));
    MLS_TRY(base_nonce, labeled_expand(kHpkeSuite, secret, "base_nonce", context, kAeadNonceSize));
    MLS_TRY(exporter, labeled_expand(kHpkeSuite, secret, "exp", context, kHashSize));
    return Context(std::move(key), std::move(base_nonce), std::move(exporter));
  }
};

// Deterministic: the same ikm always gives the same pair. The 32-byte sk is used as the X25519
// private key, and pk is derived from it.
Result<KeyPair> derive_key_pair(BytesView ikm) {
  MLS_TRY(dkp_prk, labeled_extract(kKemSuite, {}, "dkp_prk", ikm));
  MLS_TRY(sk, labeled_expand(kKemSuite, dkp_prk, "sk", {}, kPrivateKeySize));
  MLS_TRY(pk, x25519_public_key(sk));
  return KeyPair{std::move(sk), std::move(pk)};
}

Result<KeyPair> generate_key_pair(Random& rng) {
  // A random 32-byte ikm passed through derive_key_pair, so random and derived keys are made the
  // same way.
  MLS_TRY(ikm, random_secret(rng, kPrivateKeySize));
  return derive_key_pair(ikm);
}

// ComputeNonce(seq) = base_nonce XOR I2OSP(seq, Nn)
Result<Bytes> Context::nonce() const {
  // XORs the 64-bit sequence number, big-endian, into the last 8 bytes of the 12-byte base nonce,
  // leaving the first 4 unchanged. For example, seq 1 flips the low bit of the last byte.
  Bytes nonce = base_nonce_.copy_bytes();
  std::uint64_t seq = seq_;
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(seq & 0xff);
    seq >>= 8;
  }
  return nonce;
}

Result<Bytes> Context::seal(BytesView aad, BytesView plaintext) {
  // The sequence number is 64 bits wide here, far below the 2^96 - 1 limit of RFC 9180 §5.2;
  // refuse rather than wrap and reuse a nonce.
  if (seq_ == std::numeric_limits<std::uint64_t>::max()) {
    return fail(Errc::CryptoError, "hpke message limit reached");
  }
  MLS_TRY(nonce, this->nonce());
  MLS_TRY(ct, aead_seal(key_, nonce, aad, plaintext));
  // seq_ moves only after a successful seal, so a failed call leaves the next nonce unchanged.
  ++seq_;
  return ct;
}

Result<Bytes> Context::open(BytesView aad, BytesView ciphertext) {
  if (seq_ == std::numeric_limits<std::uint64_t>::max()) {
    return fail(Errc::CryptoError, "hpke message limit reached");
  }
  MLS_TRY(nonce, this->nonce());
  MLS_TRY(pt, aead_open(key_, nonce, aad, ciphertext));
  // A failed open leaves seq_ as it was, so the next open tries the same nonce again.
  ++seq_;
  return pt;
}

Result<Secret> Context::export_secret(BytesView exporter_context, std::size_t length) const {
  // HKDF-Expand caps the output at 255 * 32 = 8160 bytes, below labeled_expand's own two-byte
  // limit.
  if (length > 255 * kHashSize) {
    return fail(Errc::CryptoError, "hpke export length too large");
  }
  return labeled_expand(kHpkeSuite, exporter_secret_, "sec", exporter_context, length);
}

// Auth mode is chosen when sender_private_key is given. enc must reach the receiver alongside the
// ciphertexts.
Result<SenderContext> setup_sender(BytesView recipient_public_key, BytesView info, Random& rng,
                                   std::optional<Psk> psk,
                                   std::optional<BytesView> sender_private_key) {
  MLS_TRY(encapsulated, encap(recipient_public_key, rng, sender_private_key));
  MLS_TRY(context, ContextBuilder::key_schedule(mode_of(psk, sender_private_key.has_value()),
                                                encapsulated.shared_secret, info, psk));
  return SenderContext{std::move(encapsulated.enc), std::move(context)};
}

// info, psk and sender_public_key must match the sender's. A mismatch is not detected here and
// only shows up as an authentication failure on the first open.
Result<Context> setup_receiver(BytesView enc, BytesView recipient_private_key, BytesView info,
                               std::optional<Psk> psk,
                               std::optional<BytesView> sender_public_key) {
  MLS_TRY(shared, decap(enc, recipient_private_key, sender_public_key));
  return ContextBuilder::key_schedule(mode_of(psk, sender_public_key.has_value()), shared, info,
                                      psk);
}

// A single-shot seal: the fresh context encrypts one message with sequence number 0.
Result<Sealed> seal(BytesView recipient_public_key, BytesView info, BytesView aad,
                    BytesView plaintext, Random& rng, std::optional<Psk> psk,
                    std::optional<BytesView> sender_private_key) {
  MLS_TRY(sender, setup_sender(recipient_public_key, info, rng, psk, sender_private_key));
  MLS_TRY(ct, sender.context.seal(aad, plaintext));
  return Sealed{std::move(sender.enc), std::move(ct)};
}

Result<Bytes> open(BytesView enc, BytesView recipient_private_key, BytesView info, BytesView aad,
                   BytesView ciphertext, std::optional<Psk> psk,
                   std::optional<BytesView> sender_public_key) {
  // Opens one message at sequence number 0, pairing with the single-shot seal above.
  MLS_TRY(context, setup_receiver(enc, recipient_private_key, info, psk, sender_public_key));
  return context.open(aad, ciphertext);
}

}  // namespace mls::crypto::hpke
