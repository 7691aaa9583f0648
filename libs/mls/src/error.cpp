/*
 * Maps each error code to its name and to the way Error::message shows the detail, using one
 * constant table that row searches linearly. Name codes show only the name. Number and Quoted
 * codes put the detail in parentheses after the name. Detail codes show the detail alone, or a
 * fixed sentence when the detail is empty.
 */
#include "mls/error.h"

#include <array>

namespace mls {
namespace {

// How a code shows its detail in the display text.
enum class Shape { Name, Number, Quoted, Detail };

struct ErrcRow {
  Errc code;
  std::string_view name;
  Shape shape;
  std::string_view default_text;  // for Shape::Detail with an empty detail
};

constexpr std::array kRows{
    ErrcRow{Errc::EndOfStream, "EndOfStream", Shape::Name, {}},
    ErrcRow{Errc::TrailingData, "TrailingData", Shape::Name, {}},
    ErrcRow{Errc::InvalidVectorLength, "InvalidVectorLength", Shape::Name, {}},
    ErrcRow{Errc::UnknownValue, "UnknownValue", Shape::Number, {}},
    ErrcRow{Errc::DecodingError, "DecodingError", Shape::Quoted, {}},
    ErrcRow{Errc::InvalidInput, "InvalidInput", Shape::Name, {}},
    ErrcRow{Errc::EncodingError, "EncodingError", Shape::Quoted, {}},
    ErrcRow{Errc::InvalidWriteLength, "InvalidWriteLength", Shape::Quoted, {}},
    ErrcRow{Errc::LibraryError, "LibraryError", Shape::Name, {}},
    ErrcRow{Errc::CryptoError, "CryptoError", Shape::Detail, "crypto failure"},
    ErrcRow{Errc::InvalidSignature, "InvalidSignature", Shape::Detail, "invalid signature"},
    ErrcRow{Errc::UnsupportedCiphersuite, "UnsupportedCiphersuite", Shape::Detail, "unsupported ciphersuite"},
    ErrcRow{Errc::ProtocolError, "ProtocolError", Shape::Detail, "protocol error"},
    ErrcRow{Errc::StorageError, "StorageError", Shape::Detail, "storage failure"},
    ErrcRow{Errc::GroupExists, "GroupExists", Shape::Detail, "A group with this [`GroupId`] already exists."},
    ErrcRow{Errc::WrongGroupState, "WrongGroupState", Shape::Detail, "the group is not in a state that allows this"},
    ErrcRow{Errc::ProposalsPending, "ProposalsPending", Shape::Detail,
            "proposals are pending: commit them before sending application messages"},
    ErrcRow{Errc::UnsupportedProposal, "UnsupportedProposal", Shape::Detail, "unsupported proposal type"},
};

// Linear search of a short table. A code absent from kRows gets the row at the numeric position of
// Errc::LibraryError.
const ErrcRow& row(Errc code) {
  for (const auto& r : kRows) {
    if (r.code == code) {
      return r;
    }
  }
  return kRows[static_cast<std::size_t>(Errc::LibraryError)];
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string_view errc_name(Errc code) { return row(code).name; }

// For example, UnknownValue with detail 7 gives UnknownValue(7). CryptoError with an empty detail
// gives "crypto failure", and with detail "bad key" gives just "bad key", without the name.
std::string Error::message() const {
  const ErrcRow& r = row(code);
  switch (r.shape) {
    case Shape::Name:
      return std::string(r.name);
    case Shape::Number:
      return std::string(r.name) + "(" + detail + ")";
    case Shape::Quoted:
      return std::string(r.name) + "(" + quoted(detail) + ")";
    case Shape::Detail:
      return detail.empty() ? std::string(r.default_text) : detail;
  }
  // Reached only when shape holds a value outside the four enumerators.
  return std::string(r.name);
}

}  // namespace mls
