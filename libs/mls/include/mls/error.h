#pragma once
// The library's one error type: a code and a detail text.
//
// The first block of codes are the codec's failure names. Their display text (Error::message) is
// the name itself, with its argument where it has one:
//   EndOfStream, TrailingData, InvalidVectorLength, InvalidInput, LibraryError   the name alone
//   UnknownValue(n)                                                              n in decimal (the detail)
//   DecodingError("text"), EncodingError("text"), InvalidWriteLength("text")      the detail between
//                                                                                double quotes; a " or
//                                                                                a backslash inside it
//                                                                                gets a backslash before
// For example a message of protocol version 2 displays as
//   DecodingError("MlsMessage protocol version is not 1.0")
// The codes after the codec block are protocol failures; they display as their detail, or as the
// code's default text when the detail is empty.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mls {

enum class Errc {
  // Codec failures.
  EndOfStream,          // the input ended inside a field
  TrailingData,         // bytes left after a value that must use the whole input
  InvalidVectorLength,  // a vector length prefix that is 0b11, not minimal, or too large
  UnknownValue,         // an enumeration value the format does not define (detail: the value)
  DecodingError,        // a structural rule of the format is broken (detail: which)
  InvalidInput,         // an input refused as a whole
  EncodingError,        // writing failed (detail: why)
  InvalidWriteLength,   // the written length differs from the computed one (detail: why)
  LibraryError,         // an internal failure

  // Protocol failures.
  CryptoError,             // a cryptographic primitive failed (OpenSSL, HPKE, key format)
  InvalidSignature,        // a signature did not verify
  UnsupportedCiphersuite,  // a cipher suite this library does not implement
  ProtocolError,           // an RFC 9420 rule was broken (detail: which)

  // Group and storage failures.
  StorageError,         // the SQL connection under the group store failed (detail: its text)
  GroupExists,          // a group with the same id is already stored
  WrongGroupState,      // the operation is not allowed in the group's state (detail: why)
  ProposalsPending,     // application data refused while received proposals wait for a commit
  UnsupportedProposal,  // a proposal type this library refuses (PSK, ReInit, ExternalInit)
};

struct Error {
  Errc code = Errc::LibraryError;
  std::string detail;

  // The display text described at the top of this file.
  [[nodiscard]] std::string message() const;

  bool operator==(const Error&) const = default;
};

// The code's name as written above ("EndOfStream", "CryptoError").
[[nodiscard]] std::string_view errc_name(Errc code);

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(Errc code, std::string detail = {}) {
  return std::unexpected(Error{code, std::move(detail)});
}

[[nodiscard]] inline std::unexpected<Error> unknown_value(std::uint64_t value) {
  return fail(Errc::UnknownValue, std::to_string(value));
}

[[nodiscard]] inline std::unexpected<Error> decoding_error(std::string why) {
  return fail(Errc::DecodingError, std::move(why));
}

}  // namespace mls
