// Reading members out of a group, and reading and writing MLS messages with the checks the device adds.

#include <set>
#include <utility>

#include "core/bytes.h"
#include "core/client.h"
#include "mls/codec/codec.h"
#include "mls/keys/key_package.h"

namespace vesket::core {

// Turns a CamelCase name into snake_case, for example "StorageError" into "storage_error". Only an
// ASCII capital starts a new word, and a leading capital gets no underscore.
std::string mls_code_name(mls::Errc code) {
  std::string out;
  for (const char c : mls::errc_name(code)) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

CoreError from_mls(const mls::Error& error) {
  // Only the storage code maps to the Storage kind. Every other code maps to Mls.
  const CoreErrorKind kind = error.code == mls::Errc::StorageError ? CoreErrorKind::Storage : CoreErrorKind::Mls;
  return CoreError::from_library(kind, error.message(), mls_code_name(error.code));
}

CoreError mls_failure(const mls::Error& error) {
  // Unlike from_mls, the kind is Mls even for a storage code.
  return CoreError::from_library(CoreErrorKind::Mls, error.message(), mls_code_name(error.code));
}

// Keeps the order of group.members(). One credential that cannot be read fails the whole list.
std::expected<std::vector<DeviceIdentity>, CoreError> member_identities(const mls::group::Group& group) {
  std::vector<DeviceIdentity> out;
  for (const mls::group::Member& member : group.members()) {
    auto identity = member_identity(member.credential);
    if (!identity) return std::unexpected(identity.error());
    out.push_back(std::move(*identity));
  }
  return out;
}

// Pairs each identity with its leaf's signature key. join_from_welcome compares these against a
// welcome's members.
std::expected<std::vector<MemberKey>, CoreError> member_keys(const mls::group::Group& group) {
  std::vector<MemberKey> out;
  for (const mls::group::Member& member : group.members()) {
    auto identity = member_identity(member.credential);
    if (!identity) return std::unexpected(identity.error());
    out.push_back(MemberKey{std::move(*identity), member.signature_key});
  }
  return out;
}

// A linear scan that returns the first match. A member whose credential cannot be read fails the
// lookup when it comes before the match.
std::expected<std::uint32_t, CoreError> member_leaf(const mls::group::Group& group, const DeviceIdentity& identity) {
  for (const mls::group::Member& member : group.members()) {
    auto found = member_identity(member.credential);
    if (!found) return std::unexpected(found.error());
    if (*found == identity) return member.leaf.value;
  }
  return std::unexpected(CoreError::invalid(text_prefix(identity.display()) + " is not in the group"));
}

// Leaves come out in the order of identities, and a repeated identity gives a repeated leaf. The
// first device not found stops the whole lookup.
std::expected<std::vector<std::uint32_t>, CoreError> leaf_indices(const mls::group::Group& group,
                                                                  std::span<const DeviceIdentity> identities) {
  std::vector<std::uint32_t> leaves;
  leaves.reserve(identities.size());
  for (const DeviceIdentity& identity : identities) {
    auto leaf = member_leaf(group, identity);
    if (!leaf) return std::unexpected(leaf.error());
    leaves.push_back(*leaf);
  }
  return leaves;
}

// The present set holds the members who stay after the removals, and each added device is then put
// into it. A device removed and added back in the same commit passes, while a device already
// staying, or added twice, is refused on its second insertion.
std::expected<void, CoreError> check_new_members(const mls::group::Group& group,
                                                 std::span<const DeviceIdentity> added,
                                                 std::span<const std::uint32_t> removed_leaves) {
  const std::set<std::uint32_t> removed(removed_leaves.begin(), removed_leaves.end());
  std::set<std::pair<std::string, std::string>> present;
  for (const mls::group::Member& member : group.members()) {
    // Removed leaves are skipped before decoding, so their credentials are never checked.
    if (removed.contains(member.leaf.value)) continue;
    auto identity = member_identity(member.credential);
    if (!identity) return std::unexpected(identity.error());
    present.emplace(identity->user_id(), identity->device_id());
  }
  for (const DeviceIdentity& identity : added) {
    if (!present.emplace(identity.user_id(), identity.device_id()).second) {
      return std::unexpected(
          CoreError::invalid("a commit that adds " + identity.display() + ", which is already in the group"));
    }
  }
  return {};
}

std::expected<mls::messages::MLSMessage, CoreError> parse_mls_message(BytesView bytes) {
  // The size is checked before any decoding. A message of exactly kMaxMlsMessageSize bytes is
  // accepted.
  if (bytes.size() > kMaxMlsMessageSize) {
    return std::unexpected(CoreError::invalid("an MLS message of " + std::to_string(bytes.size()) +
                                              " bytes is longer than the " + std::to_string(kMaxMlsMessageSize) +
                                              " bytes allowed"));
  }
  auto message = mls::messages::decode_mls_message(bytes);
  if (!message) return std::unexpected(CoreError::invalid(message.error().message()));
  return std::move(*message);
}

std::expected<mls::messages::KeyPackage, CoreError> parse_key_package(BytesView bytes, std::uint64_t now) {
  auto message = parse_mls_message(bytes);
  if (!message) return std::unexpected(message.error());
  auto* key_package = std::get_if<mls::messages::KeyPackage>(&message->content);
  if (key_package == nullptr) return std::unexpected(CoreError::invalid("expected a key package"));
  // The library checks the suite last among its rules, with the text the device answers.
  if (auto valid = mls::keys::validate_key_package(*key_package, now); !valid) {
    return std::unexpected(CoreError::invalid(valid.error().message()));
  }
  // Only this one suite is accepted, and the check runs after the library's own validation, so the
  // library's faults are reported first.
  if (key_package->cipher_suite != mls::messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519) {
    return std::unexpected(CoreError::invalid("key package uses another ciphersuite"));
  }
  return std::move(*key_package);
}

// The first package that fails stops the parse, and the error does not say which package it was.
std::expected<std::vector<mls::messages::KeyPackage>, CoreError> parse_key_packages(std::span<const Bytes> packages,
                                                                                    std::uint64_t now) {
  std::vector<mls::messages::KeyPackage> out;
  out.reserve(packages.size());
  for (const Bytes& bytes : packages) {
    auto key_package = parse_key_package(bytes, now);
    if (!key_package) return std::unexpected(key_package.error());
    out.push_back(std::move(*key_package));
  }
  return out;
}

std::expected<Bytes, CoreError> message_bytes(const mls::messages::MLSMessage& message) {
  auto encoded = mls::codec::encode(message);
  // An encode failure becomes an Mls-kind error through mls_failure, with the library's code name.
  if (!encoded) return std::unexpected(mls_failure(encoded.error()));
  return std::move(*encoded);
}

}  // namespace vesket::core
