/*
 * Backs the page's keychain commands. Each call first checks the key against the app's key rule,
 * then goes to the shared credential store, and turns the store's errors into command errors. get
 * also refuses stored bytes that are not well-formed UTF-8, since the value reaches the page as
 * text. set refuses oversized values before writing, and remove only forwards. quoted and
 * check_keychain_key are shared helpers: one escapes text for error messages, the other enforces
 * the key rule.
 */
#include "keychain/keychain.h"

#include <algorithm>
#include <cstdio>

#include "webshell/input_limits.h"

namespace vesket::desktop {
namespace {

// Every reachable key starts with these 5 bytes, so a valid key of at least 6 bytes has at least
// one key_byte after them.
constexpr std::string_view kPrefix = "zelk.";

// Any byte of 0x80 or above fails, so multi-byte UTF-8 never passes the key rule.
bool key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// A value or key beyond what the platform's store can hold (Credential Manager keeps 2,560 bytes) is
// the caller's input, refused before anything was written, like the keychain's own limits.
CommandError store_error(const webshell::Error& error) {
  if (error.code == webshell::kCredentialStoreInvalid) return CommandError::invalid(error.message);
  // Every other store failure becomes a Keychain error carrying the store's message.
  return CommandError(CommandError::Keychain{error.message});
}

// Whether the bytes are well-formed UTF-8 (the page receives the value as a JSON string).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp, min;
    // Lead bytes 0xC0 and 0xC1 fall to the else branch, since they could only start overlong
    // two-byte forms.
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The continuation bytes must fit: at i = 3 of a 5-byte string, a three-byte form (extra 2)
    // needs index 5, and 3 + 2 >= 5 refuses it.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds its low 6 bits: E2 82 AC gives 0x2 << 12 | 0x2 << 6 | 0x2C =
      // 0x20AC.
      cp = cp << 6 | (d & 0x3F);
    }
    // Overlong forms (below min), values past U+10FFFF (reachable with lead F4) and UTF-16
    // surrogates are refused even when the byte pattern fits.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// Bytes 0x80 and above pass through unchanged, so multi-byte UTF-8 in a key stays readable in the
// message.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::expected<void, CommandError> check_keychain_key(std::string_view key) {
  // Both bounds count the prefix: "zelk." alone (5 bytes) is refused, and "zelk.a" (6 bytes) is
  // the shortest key taken.
  const bool ok = key.size() >= 6 && key.size() <= 64 && key.starts_with(kPrefix) &&
                  std::ranges::all_of(key.substr(kPrefix.size()), key_byte);
  if (ok) return {};
  return std::unexpected(CommandError::invalid("the keychain only holds the app's own keys, not " + (quoted)(webshell::text_prefix(key))));
}

std::expected<std::optional<std::string>, CommandError> Keychain::get(std::string_view key) const {
  if (auto checked = check_keychain_key(key); !checked) return std::unexpected(checked.error());
  auto secret = store_->get(key);
  if (!secret) return std::unexpected(store_error(secret.error()));
  // A missing entry is success with an empty optional, distinct from a store failure.
  if (!*secret) return std::optional<std::string>();
  std::string_view text = (*secret)->text();
  // Stored bytes that are not UTF-8 are reported as a Keychain error naming the key and are not
  // handed to the page.
  if (!valid_utf8(text)) {
    return std::unexpected(CommandError(CommandError::Keychain{"the entry " + quoted(key) + " does not hold text"}));
  }
  return std::optional<std::string>(std::string(text));
}

std::expected<void, CommandError> Keychain::set(std::string_view key, std::string_view value) const {
  if (auto checked = check_keychain_key(key); !checked) return std::unexpected(checked.error());
  if (value.size() > kMaxKeychainValueBytes) {
    return std::unexpected(
        CommandError::invalid("a keychain value is at most " + std::to_string(kMaxKeychainValueBytes) + " bytes"));
  }
  // The characters go to the store as raw bytes without copying, marked as text.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
  auto written = store_->set(key, std::span<const std::uint8_t>(bytes, value.size()), webshell::SecretFormat::Text);
  if (!written) return std::unexpected(store_error(written.error()));
  return {};
}

std::expected<void, CommandError> Keychain::remove(std::string_view key) const {
  if (auto checked = check_keychain_key(key); !checked) return std::unexpected(checked.error());
  auto removed = store_->remove(key);
  if (!removed) return std::unexpected(store_error(removed.error()));
  return {};
}

}  // namespace vesket::desktop
