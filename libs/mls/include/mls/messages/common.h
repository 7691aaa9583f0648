#pragma once
// Enumerations and small structures shared by the RFC 9420 messages.
//
// Enumerations that also appear in lists of capabilities (versions, cipher suites, extension,
// proposal and credential types) decode any value: unknown values there are legal. Where an
// enumeration selects what follows on the wire (a variant tag), an unknown value is
// UnknownValue(n).

#include <array>
#include <cstdint>
#include <vector>

#include "mls/bytes.h"
#include "mls/codec/codec.h"
#include "mls/codec/debug.h"

namespace mls::messages {

using codec::operator==;
using codec::operator<<;

// enum { reserved(0), mls10(1), (65535) } ProtocolVersion;          RFC 9420 §6
enum class ProtocolVersion : std::uint16_t { reserved = 0, mls10 = 1 };

// uint16 CipherSuite;                                                RFC 9420 §17.1
enum class CipherSuite : std::uint16_t {
  reserved = 0,
  MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519 = 0x0001,
  MLS_128_DHKEMP256_AES128GCM_SHA256_P256 = 0x0002,
  MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519 = 0x0003,
  MLS_256_DHKEMX448_AES256GCM_SHA512_Ed448 = 0x0004,
  MLS_256_DHKEMP521_AES256GCM_SHA512_P521 = 0x0005,
  MLS_256_DHKEMX448_CHACHA20POLY1305_SHA512_Ed448 = 0x0006,
  MLS_256_DHKEMP384_AES256GCM_SHA384_P384 = 0x0007,
};

// uint16 WireFormat;                                                 RFC 9420 §6, §17.2
enum class WireFormat : std::uint16_t {
  reserved = 0,
  mls_public_message = 1,
  mls_private_message = 2,
  mls_welcome = 3,
  mls_group_info = 4,
  mls_key_package = 5,
};

// uint16 ExtensionType;                                              RFC 9420 §13, §17.3
enum class ExtensionType : std::uint16_t {
  reserved = 0,
  application_id = 1,
  ratchet_tree = 2,
  required_capabilities = 3,
  external_pub = 4,
  external_senders = 5,
};

// uint16 ProposalType;                                               RFC 9420 §12.1, §17.4
enum class ProposalType : std::uint16_t {
  reserved = 0,
  add = 1,
  update = 2,
  remove = 3,
  psk = 4,
  reinit = 5,
  external_init = 6,
  group_context_extensions = 7,
};

// uint16 CredentialType;                                             RFC 9420 §5.3, §17.5
enum class CredentialType : std::uint16_t { reserved = 0, basic = 1, x509 = 2 };

// opaque HPKEPublicKey<V>; opaque SignaturePublicKey<V>; opaque MAC<V>;   RFC 9420 §5.1.1, §6.1
using HPKEPublicKey = Bytes;
using SignaturePublicKey = Bytes;
using MAC = Bytes;

// opaque HashReference<V>;                                           RFC 9420 §5.2
// HashReference KeyPackageRef;
// HashReference ProposalRef;
using HashReference = Bytes;
using KeyPackageRef = HashReference;
using ProposalRef = HashReference;

// struct {
//     ExtensionType extension_type;
//     opaque extension_data<V>;
// } Extension;                                                       RFC 9420 §7.2
struct Extension {
  ExtensionType extension_type = ExtensionType::reserved;
  Bytes extension_data;
  static constexpr auto wire = codec::fields(&Extension::extension_type, &Extension::extension_data);
};

// struct {
//     opaque kem_output<V>;
//     opaque ciphertext<V>;
// } HPKECiphertext;                                                  RFC 9420 §7.6
//
// Both fields share one buffer, held inside the object when they fit: an update path carries one
// ciphertext per member it encrypts to (a 32-byte KEM output and a 48-byte sealed path secret), and
// decoding the path of a commit to ten thousand members then allocates per path node instead of twice
// per member (the allocations, and freeing them, cost more than the rest of processing the commit).
class HPKECiphertext {
 public:
  HPKECiphertext() = default;
  HPKECiphertext(BytesView kem_output, BytesView ciphertext);

  [[nodiscard]] BytesView kem_output() const { return bytes().first(kem_size_); }
  [[nodiscard]] BytesView ciphertext() const { return bytes().subspan(kem_size_); }

  [[nodiscard]] Result<void> write_to(codec::Writer& w) const;
  [[nodiscard]] static Result<HPKECiphertext> read_from(codec::Reader& r);
  friend bool operator==(const HPKECiphertext& a, const HPKECiphertext& b);

 private:
  static constexpr std::size_t kInline = 80;
  [[nodiscard]] BytesView bytes() const {
    return heap_.empty() ? BytesView(inline_.data(), size_) : BytesView(heap_);
  }
  std::array<std::uint8_t, kInline> inline_{};
  Bytes heap_;  // used instead when the two fields exceed kInline bytes
  std::uint32_t size_ = 0;
  std::uint32_t kem_size_ = 0;
};

}  // namespace mls::messages
