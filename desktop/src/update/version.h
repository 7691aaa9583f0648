#pragma once
// Release versions: SemVer 2.0 (MAJOR.MINOR.PATCH, an optional pre-release after "-" and build metadata
// after "+", which does not take part in the order).

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesket::desktop::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release

  [[nodiscard]] static std::expected<Version, std::string> parse(std::string_view text);
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace vesket::desktop::update
