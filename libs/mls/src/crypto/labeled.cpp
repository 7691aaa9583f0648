#include "crypto/labeled.h"

#include <limits>
#include <string>

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "crypto/hash.h"
#include "crypto/suite.h"

namespace mls::crypto {
namespace {

constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

Bytes mls_label(std::string_view label) {
  std::string text(kLabelPrefix);
  text.append(label);
  return Bytes(text.begin(), text.end());
}

// struct {
//     uint16 length;
//     opaque label<V>;
//     opaque context<V>;
// } KDFLabel;                                                        RFC 9420 §8

// struct {
//     opaque label<V>;
//     opaque content<V>;
// } SignContent;                                                     RFC 9420 §5.1.2
//
// The same two-vector layout serves EncryptContext {label, context} (§5.1.3) and RefHashInput
// {label, value} (§5.2). It is written straight from views of the label and the value: the value
// is a whole commit or GroupInfo when a large group's commits and welcomes are signed and verified.
Result<Bytes> label_and_value(BytesView label, BytesView value) {
  codec::Writer w;
  w.reserve(label.size() + value.size() + 8);
  MLS_CHECK(w.write_varint(label.size()));
  w.write_bytes(label);
  MLS_CHECK(w.write_varint(value.size()));
  w.write_bytes(value);
  return w.take();
}

}  // namespace

Result<Secret> expand_with_label(BytesView secret, std::string_view label, BytesView context,
                                 std::size_t length) {
  if (length > std::numeric_limits<std::uint16_t>::max()) {
    return fail(Errc::CryptoError, "expand length too large");
  }
  // KDFLabel{length, "MLS 1.0 " + label, context}, written in place (the key schedule, the secret
  // tree and every path derive through here).
  codec::Writer info;
  info.reserve(2 + 4 + kLabelPrefix.size() + label.size() + 4 + context.size());
  info.write_uint(length, 2);
  MLS_CHECK(info.write_varint(kLabelPrefix.size() + label.size()));
  info.write_bytes(BytesView(reinterpret_cast<const std::uint8_t*>(kLabelPrefix.data()), kLabelPrefix.size()));
  info.write_bytes(BytesView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
  MLS_CHECK(info.write_varint(context.size()));
  info.write_bytes(context);
  return hkdf_expand(secret, info.take(), length);
}

Result<Secret> derive_secret(BytesView secret, std::string_view label) {
  return expand_with_label(secret, label, {}, kHashSize);
}

Result<Secret> derive_tree_secret(BytesView secret, std::string_view label,
                                  std::uint32_t generation, std::size_t length) {
  const std::uint8_t context[4] = {
      static_cast<std::uint8_t>(generation >> 24), static_cast<std::uint8_t>(generation >> 16),
      static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation)};
  return expand_with_label(secret, label, context, length);
}

Result<Bytes> sign_with_label(const SigningKey& key, std::string_view label, BytesView content) {
  MLS_TRY(tbs, label_and_value(mls_label(label), content));
  return key.sign(tbs);
}

Result<void> verify_with_label(BytesView public_key, std::string_view label, BytesView content,
                               BytesView signature) {
  MLS_TRY(tbs, label_and_value(mls_label(label), content));
  return ed25519_verify(public_key, tbs, signature);
}

Result<LabeledCiphertext> encrypt_with_label(BytesView public_key, std::string_view label,
                                             BytesView context, BytesView plaintext,
                                             Random& rng) {
  MLS_TRY(info, label_and_value(mls_label(label), context));
  MLS_TRY(sealed, hpke::seal(public_key, info, {}, plaintext, rng));
  return LabeledCiphertext{std::move(sealed.enc), std::move(sealed.ciphertext)};
}

Result<Bytes> decrypt_with_label(BytesView private_key, std::string_view label,
                                 BytesView context, BytesView kem_output, BytesView ciphertext) {
  MLS_TRY(info, label_and_value(mls_label(label), context));
  return hpke::open(kem_output, private_key, info, {}, ciphertext);
}

Result<Bytes> ref_hash(std::string_view label, BytesView value) {
  MLS_TRY(input, label_and_value(BytesView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), value));
  return sha256(input);
}

Result<Bytes> make_key_package_ref(BytesView encoded_key_package) {
  return ref_hash(kKeyPackageRefLabel, encoded_key_package);
}

Result<Bytes> make_proposal_ref(BytesView encoded_authenticated_content) {
  return ref_hash(kProposalRefLabel, encoded_authenticated_content);
}

}  // namespace mls::crypto
