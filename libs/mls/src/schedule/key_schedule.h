#pragma once
// The epoch key schedule of RFC 9420 §8: joiner, welcome and epoch secrets, the secrets derived
// from each epoch, the PSK secret (§8.4), the exporter (§8.5), the confirmation tag (§6.1) and
// the external key pair (§8).
//
//                     init_secret_[n-1]
//                           |
//     commit_secret --> KDF.Extract
//                           |
//          ExpandWithLabel(., "joiner", GroupContext_[n], Nh) = joiner_secret
//                           |
// psk_secret (or 0) --> KDF.Extract = member secret
//                           |
//                           +--> DeriveSecret(., "welcome") = welcome_secret
//                           |
//          ExpandWithLabel(., "epoch", GroupContext_[n], Nh) = epoch_secret
//                           |
//                           +--> DeriveSecret(., <label>) = the epoch's secrets
//
// GroupContext_[n] is passed encoded, as it is hashed into the schedule byte for byte.

#include <cstddef>
#include <span>
#include <string_view>

#include "mls/bytes.h"
#include "mls/crypto/hpke.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"
#include "mls/messages/proposal.h"

namespace mls::schedule {

using crypto::Secret;

// The secrets of one epoch that outlive its creation (RFC 9420 Table 4), and the init secret
// that starts the next epoch.
struct EpochSecrets {
  Secret sender_data_secret;   // "sender data"
  Secret encryption_secret;    // "encryption": root of the secret tree
  Secret exporter_secret;      // "exporter"
  Secret external_secret;      // "external"
  Secret confirmation_key;     // "confirm"
  Secret membership_key;       // "membership"
  Secret resumption_psk;       // "resumption"
  Secret epoch_authenticator;  // "authentication"
  Secret init_secret;          // "init": the next epoch's init_secret_[n]
};

// The full derivation of one epoch, with the intermediate secrets a committer needs for the
// Welcome.
struct EpochDerivation {
  Secret joiner_secret;
  Secret welcome_secret;
  EpochSecrets epoch;
};

// KDF.Nh zero bytes: the commit secret of a commit without a path, the psk secret without PSKs,
// and the init secret of a group's first epoch is random instead (RFC 9420 §11).
[[nodiscard]] Secret zero_secret();

// joiner_secret = ExpandWithLabel(KDF.Extract(init_secret, commit_secret), "joiner",
//                                 GroupContext_[n], KDF.Nh)
[[nodiscard]] Result<Secret> joiner_secret(BytesView init_secret, BytesView commit_secret,
                                           BytesView group_context);

// welcome_secret = DeriveSecret(KDF.Extract(joiner_secret, psk_secret), "welcome")
[[nodiscard]] Result<Secret> welcome_secret(BytesView joiner_secret, BytesView psk_secret);

// The epoch's secrets from the joiner secret, as a new member computes them from a Welcome.
[[nodiscard]] Result<EpochSecrets> epoch_secrets(BytesView joiner_secret, BytesView psk_secret,
                                                 BytesView group_context);

// The whole schedule from the previous epoch's init secret, as a member processing a commit
// computes it.
[[nodiscard]] Result<EpochDerivation> derive_epoch(BytesView init_secret, BytesView commit_secret,
                                                   BytesView psk_secret, BytesView group_context);

// One PSK to be injected: its identifier (as in the Commit's PreSharedKey proposals or the
// GroupSecrets) and its value.
struct PskInput {
  messages::PreSharedKeyID id;
  BytesView psk;
};

// psk_secret over the PSKs in order (RFC 9420 §8.4):
//   psk_extracted_[i] = KDF.Extract(0, psk_[i])
//   psk_input_[i]     = ExpandWithLabel(psk_extracted_[i], "derived psk", PSKLabel, KDF.Nh)
//   psk_secret_[i+1]  = KDF.Extract(psk_input_[i], psk_secret_[i]),  psk_secret_[0] = 0
// An empty list gives the zero secret. At most 65,535 PSKs (the uint16 count).
[[nodiscard]] Result<Secret> psk_secret(std::span<const PskInput> psks);

// MLS-Exporter(Label, Context, Length) =
//   ExpandWithLabel(DeriveSecret(exporter_secret, Label), "exported", Hash(Context), Length)
// The label is taken as bytes; it need not be text.
[[nodiscard]] Result<Secret> mls_exporter(BytesView exporter_secret, std::string_view label,
                                          BytesView context, std::size_t length);

// confirmation_tag = MAC(confirmation_key, confirmed_transcript_hash) (RFC 9420 §6.1).
[[nodiscard]] Result<Bytes> confirmation_tag(BytesView confirmation_key,
                                             BytesView confirmed_transcript_hash);

// Checks a received confirmation tag in constant time; a mismatch is ProtocolError
// "confirmation tag does not match".
[[nodiscard]] Result<void> verify_confirmation_tag(BytesView confirmation_key,
                                                   BytesView confirmed_transcript_hash,
                                                   BytesView tag);

// external_priv, external_pub = KEM.DeriveKeyPair(external_secret)
[[nodiscard]] Result<crypto::hpke::KeyPair> external_key_pair(BytesView external_secret);

// The AEAD key and nonce that protect a Welcome's GroupInfo (RFC 9420 §12.4.3.1):
// ExpandWithLabel(welcome_secret, "key" / "nonce", "", AEAD.Nk / AEAD.Nn).
struct WelcomeKey {
  Secret key;
  Secret nonce;
};
[[nodiscard]] Result<WelcomeKey> welcome_key(BytesView welcome_secret);

}  // namespace mls::schedule
