#pragma once
// The labelled derivations, signatures, encryptions and hash references of RFC 9420 §5 and §8,
// for the suite in operation. Every label is prefixed with "MLS 1.0 " here; callers pass the
// bare label ("FramedContentTBS", "Welcome", "sender data", ...).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mls/bytes.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/hpke.h"
#include "mls/crypto/random.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"

namespace mls::crypto {

// ExpandWithLabel(Secret, Label, Context, Length) = KDF.Expand(Secret, KDFLabel, Length), with
// KDFLabel = {uint16 length; opaque label<V>; opaque context<V>} (RFC 9420 §8).
[[nodiscard]] Result<Secret> expand_with_label(BytesView secret, std::string_view label,
                                               BytesView context, std::size_t length);

// DeriveSecret(Secret, Label) = ExpandWithLabel(Secret, Label, "", KDF.Nh).
[[nodiscard]] Result<Secret> derive_secret(BytesView secret, std::string_view label);

// DeriveTreeSecret(Secret, Label, Generation, Length): ExpandWithLabel with the generation as a
// big-endian uint32 context (RFC 9420 §9.1).
[[nodiscard]] Result<Secret> derive_tree_secret(BytesView secret, std::string_view label,
                                                std::uint32_t generation, std::size_t length);

// SignWithLabel / VerifyWithLabel over SignContent = {opaque label<V>; opaque content<V>}
// (RFC 9420 §5.1.2).
[[nodiscard]] Result<Bytes> sign_with_label(const SigningKey& key, std::string_view label,
                                            BytesView content);
[[nodiscard]] Result<void> verify_with_label(BytesView public_key, std::string_view label,
                                             BytesView content, BytesView signature);

// EncryptWithLabel / DecryptWithLabel: HPKE base mode with EncryptContext =
// {opaque label<V>; opaque context<V>} as info and an empty aad (RFC 9420 §5.1.3).
struct LabeledCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
};
[[nodiscard]] Result<LabeledCiphertext> encrypt_with_label(BytesView public_key,
                                                           std::string_view label,
                                                           BytesView context, BytesView plaintext,
                                                           Random& rng);
[[nodiscard]] Result<Bytes> decrypt_with_label(BytesView private_key, std::string_view label,
                                               BytesView context, BytesView kem_output,
                                               BytesView ciphertext);

// RefHash(label, value) = Hash(RefHashInput{opaque label<V>; opaque value<V>}) (RFC 9420 §5.2).
// Here the label is used as given, without the "MLS 1.0 " prefix, as the RFC defines it.
[[nodiscard]] Result<Bytes> ref_hash(std::string_view label, BytesView value);

inline constexpr std::string_view kKeyPackageRefLabel = "MLS 1.0 KeyPackage Reference";
inline constexpr std::string_view kProposalRefLabel = "MLS 1.0 Proposal Reference";

// KeyPackageRef of an encoded KeyPackage.
[[nodiscard]] Result<Bytes> make_key_package_ref(BytesView encoded_key_package);
// ProposalRef of an encoded AuthenticatedContent carrying a Proposal.
[[nodiscard]] Result<Bytes> make_proposal_ref(BytesView encoded_authenticated_content);

}  // namespace mls::crypto
