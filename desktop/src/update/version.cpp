/*
 * Parses SemVer text by cutting off build metadata after the first plus, then the pre-release
 * after the first dash, and requiring exactly three numeric core parts. Comparison uses only the
 * parsed core numbers and pre-release identifiers, so build metadata never affects the order.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vesket::desktop::update {
namespace {

bool is_numeric(std::string_view s) { return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }); }

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Leading zeros are refused except in "0" itself; from_chars fails above 2^64-1, so
  // "18446744073709551616" is refused.
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept and at least one part is always returned: "1..2" gives "1", "", "2", and
// the callers' checks then refuse the empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
  const std::string bad = "\"" + std::string(text) + "\" is not a version (MAJOR.MINOR.PATCH)";
  std::string_view rest = text;
  // Build identifiers are validated but not stored.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!valid_identifier(id)) return std::unexpected(bad);
    }
    rest = rest.substr(0, plus);
  }
  Version v;
  // The build is cut off before the dash is searched, so "1.0.0+a-b" has no pre-release.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      // Numeric identifiers may not have leading zeros, which the length-first comparison below
      // relies on.
      if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) return std::unexpected(bad);
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return std::unexpected(bad);
  }
  return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // Numeric identifiers rank below alphanumeric ones.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher, so 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vesket::desktop::update
