/*
 * Implements the epoch key schedule, each step a KDF extract followed by labeled expansions of
 * hash size Nh. derive_epoch chains joiner_secret, welcome_secret and epoch_secrets. The last two
 * each recompute the same member secret from the joiner and PSK secrets, so a joining member can
 * call them on their own. psk_secret folds a PSK list into the value passed as psk_secret, and the
 * remaining functions derive keys from a finished epoch's secrets.
 */
#include "schedule/key_schedule.h"

#include <limits>
#include <string>

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "crypto/hash.h"
#include "crypto/labeled.h"
#include "crypto/suite.h"

namespace mls::schedule {

using crypto::derive_secret;
using crypto::expand_with_label;
using crypto::hkdf_extract;
using crypto::kHashSize;

Secret zero_secret() { return Secret(kHashSize); }

Result<Secret> joiner_secret(BytesView init_secret, BytesView commit_secret,
                             BytesView group_context) {
  MLS_TRY(prk, hkdf_extract(init_secret, commit_secret));
  return expand_with_label(prk, "joiner", group_context, kHashSize);
}

Result<Secret> welcome_secret(BytesView joiner_secret, BytesView psk_secret) {
  MLS_TRY(member, hkdf_extract(joiner_secret, psk_secret));
  return derive_secret(member, "welcome");
}

Result<EpochSecrets> epoch_secrets(BytesView joiner_secret, BytesView psk_secret,
                                   BytesView group_context) {
  MLS_TRY(member, hkdf_extract(joiner_secret, psk_secret));
  MLS_TRY(epoch, expand_with_label(member, "epoch", group_context, kHashSize));
  EpochSecrets out;
  // Each slot pairs a label with the field it fills, so one loop derives all nine secrets; each is
  // derived from the same epoch secret, so the slot order does not change any result.
  struct Slot {
    std::string_view label;
    Secret EpochSecrets::*field;
  };
  static constexpr Slot kSlots[] = {
      {"sender data", &EpochSecrets::sender_data_secret},
      {"encryption", &EpochSecrets::encryption_secret},
      {"exporter", &EpochSecrets::exporter_secret},
      {"external", &EpochSecrets::external_secret},
      {"confirm", &EpochSecrets::confirmation_key},
      {"membership", &EpochSecrets::membership_key},
      {"resumption", &EpochSecrets::resumption_psk},
      {"authentication", &EpochSecrets::epoch_authenticator},
      {"init", &EpochSecrets::init_secret},
  };
  for (const Slot& slot : kSlots) {
    MLS_TRY(secret, derive_secret(epoch, slot.label));
    out.*slot.field = std::move(secret);
  }
  return out;
}

Result<EpochDerivation> derive_epoch(BytesView init_secret, BytesView commit_secret,
                                     BytesView psk_secret, BytesView group_context) {
  MLS_TRY(joiner, joiner_secret(init_secret, commit_secret, group_context));
  MLS_TRY(welcome, welcome_secret(joiner, psk_secret));
  MLS_TRY(epoch, epoch_secrets(joiner, psk_secret, group_context));
  return EpochDerivation{std::move(joiner), std::move(welcome), std::move(epoch)};
}

Result<Secret> psk_secret(std::span<const PskInput> psks) {
  // PSKLabel carries the index and the count as uint16, so a longer list could not be encoded.
  if (psks.size() > std::numeric_limits<std::uint16_t>::max()) {
    return fail(Errc::ProtocolError, "too many pre-shared keys");
  }
  const auto count = static_cast<std::uint16_t>(psks.size());
  // This is psk_secret_[0]; with no PSKs the loop is skipped and this zero secret is returned.
  Secret secret = zero_secret();
  for (std::uint16_t i = 0; i < count; ++i) {
    MLS_TRY(extracted, hkdf_extract({}, psks[i].psk));
    // Both the position i and the total count enter the label, so the same PSK at another position
    // or in a list of another length gives a different input. With two PSKs the labels carry (id0,
    // 0, 2) and (id1, 1, 2).
    MLS_TRY(label, codec::encode(messages::PSKLabel{psks[i].id, i, count}));
    MLS_TRY(input, expand_with_label(extracted, "derived psk", label, kHashSize));
    MLS_TRY(next, hkdf_extract(input, secret));
    secret = std::move(next);
  }
  return secret;
}

Result<Secret> mls_exporter(BytesView exporter_secret, std::string_view label, BytesView context,
                            std::size_t length) {
  MLS_TRY(derived, derive_secret(exporter_secret, label));
  // The context is hashed with SHA-256 first, so a context of any length becomes a fixed-size
  // input to the expansion.
  MLS_TRY(context_hash, crypto::sha256(context));
  return expand_with_label(derived, "exported", context_hash, length);
}

Result<Bytes> confirmation_tag(BytesView confirmation_key, BytesView confirmed_transcript_hash) {
  return crypto::hmac_sha256(confirmation_key, confirmed_transcript_hash);
}

Result<void> verify_confirmation_tag(BytesView confirmation_key,
                                     BytesView confirmed_transcript_hash, BytesView tag) {
  MLS_TRY(expected, confirmation_tag(confirmation_key, confirmed_transcript_hash));
  if (!crypto::constant_time_equal(expected, tag)) {
    return fail(Errc::ProtocolError, "confirmation tag does not match");
  }
  return {};
}

Result<crypto::hpke::KeyPair> external_key_pair(BytesView external_secret) {
  return crypto::hpke::derive_key_pair(external_secret);
}

Result<WelcomeKey> welcome_key(BytesView welcome_secret) {
  // The key and the nonce differ only by label and length; both use an empty context.
  MLS_TRY(key, expand_with_label(welcome_secret, "key", {}, crypto::kAeadKeySize));
  MLS_TRY(nonce, expand_with_label(welcome_secret, "nonce", {}, crypto::kAeadNonceSize));
  return WelcomeKey{std::move(key), std::move(nonce)};
}

}  // namespace mls::schedule
