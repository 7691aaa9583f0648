/*
 * Holds the string rules for the app origin: the Content-Security-Policy header, the mapping from
 * request paths to asset files, capture-device access by path prefix, glob matching, and validity
 * checks for identifiers and event names. The functions share no state; each works only on its
 * arguments.
 */
#include "page_rules.h"

#include <algorithm>

namespace webshell::detail {

// Directives are joined with "; ", and each name is separated from its sources by a space. Script
// hashes are appended to script-src only when left_as_written does not list it. Example:
// script-src 'self' with hash h gives "script-src 'self' h".
std::string csp_header(const ContentSecurityPolicy& csp, std::span<const std::string> script_hashes) {
  const bool script_src_fixed =
      std::ranges::find(csp.left_as_written, std::string_view("script-src")) != csp.left_as_written.end();
  std::string out;
  for (const auto& directive : csp.directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    std::string sources = directive.sources;
    if (directive.name == "script-src" && !script_src_fixed) {
      for (const auto& hash : script_hashes) {
        if (!sources.empty()) sources += ' ';
        sources += hash;
      }
    }
    if (!sources.empty()) {
      out += ' ';
      out += sources;
    }
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decoding stops at ? or #. Truncated or non-hex escapes, NUL and backslash all reject the
// request. Segments are checked after decoding, so %2e%2e is refused as "..". A last segment
// without a dot maps to the entry page: "/settings/profile" gives "/index.html", and "/app.js?v=1"
// gives "/app.js".
std::optional<std::string> asset_path_for_request(std::string_view url_path) {
  std::string decoded;
  decoded.reserve(url_path.size());
  for (std::size_t i = 0; i < url_path.size(); ++i) {
    char c = url_path[i];
    if (c == '?' || c == '#') break;
    if (c == '%') {
      if (i + 2 >= url_path.size()) return std::nullopt;
      const int hi = hex_value(url_path[i + 1]);
      const int lo = hex_value(url_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded += c;
  }
  if (decoded.empty() || decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  // Check every segment; remember the last one.
  std::string_view last;
  std::size_t start = 1;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment(decoded.data() + start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    last = segment;
    start = end + 1;
  }
  if (last.find('.') == std::string_view::npos) return std::string("/index.html");
  return decoded;
}

// Screen capture is always refused. The main frame must be the origin followed by '/'. After
// dropping the query and fragment, its path must start with a prefix that begins and ends with
// '/', followed by a segment that is non-empty and is neither "." nor "..". Example: prefix
// "/call/" allows "/call/room" but not "/call/".
bool may_use_capture_devices(DeviceAsk ask, std::string_view main_frame_uri, std::string_view app_origin,
                             std::span<const std::string> paths) {
  if (ask == DeviceAsk::screen || app_origin.empty()) return false;
  if (!main_frame_uri.starts_with(app_origin) || main_frame_uri.substr(app_origin.size(), 1) != "/") return false;
  std::string_view path = main_frame_uri.substr(app_origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  for (const auto& prefix : paths) {
    if (prefix.empty() || prefix.front() != '/' || prefix.back() != '/' || !path.starts_with(prefix)) continue;
    const std::string_view rest = path.substr(prefix.size());
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (!segment.empty() && segment != "." && segment != "..") return true;
  }
  return false;
}

// '*' matches any run of characters and '?' matches exactly one. On a mismatch the match
// backtracks to the last star and lets it absorb one more character. Trailing stars match an empty
// rest.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
}  // namespace

// Identifiers are 1–255 characters of letters, digits, '.', '_' and '-', and may not start with a
// dot.
bool valid_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 255 || identifier.front() == '.') return false;
  return std::ranges::all_of(identifier,
                             [](char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Event names are 1–256 characters, also allowing '/' and ':'.
bool valid_event_name(std::string_view event) {
  if (event.empty() || event.size() > 256) return false;
  return std::ranges::all_of(
      event, [](char c) { return is_alnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; });
}

}  // namespace webshell::detail
