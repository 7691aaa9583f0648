#pragma once
// Credentials (RFC 9420 §5.3).

#include <array>
#include <variant>
#include <vector>

#include "mls/messages/common.h"

namespace mls::messages {

// struct {
//     opaque cert_data<V>;
// } Certificate;
struct Certificate {
  Bytes cert_data;
  static constexpr auto wire = codec::fields(&Certificate::cert_data);
};

// case basic: opaque identity<V>;
struct BasicCredential {
  Bytes identity;
  static constexpr auto wire = codec::fields(&BasicCredential::identity);
};

// case x509: Certificate certificates<V>;
struct X509Credential {
  std::vector<Certificate> certificates;
  static constexpr auto wire = codec::fields(&X509Credential::certificates);
};

using CredentialContent = std::variant<BasicCredential, X509Credential>;
constexpr std::array<CredentialType, 2> wire_tags(const CredentialContent*) {
  return {CredentialType::basic, CredentialType::x509};
}

// struct {
//     CredentialType credential_type;
//     select (Credential.credential_type) {
//         case basic:
//             opaque identity<V>;
//         case x509:
//             Certificate certificates<V>;
//     };
// } Credential;
//
// Other credential types have no layout this library knows, so they decode as UnknownValue(type).
struct Credential {
  CredentialContent content;
  static constexpr auto wire = codec::fields(&Credential::content);

  [[nodiscard]] CredentialType credential_type() const {
    return wire_tags(static_cast<const CredentialContent*>(nullptr))[content.index()];
  }
};

}  // namespace mls::messages
