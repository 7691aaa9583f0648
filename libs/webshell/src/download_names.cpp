/*
 * Turns a page-suggested download name into a single file name, and finds an unused variant of it.
 * clean_download_name decodes the text into code points, repairing bad bytes, mapping separators
 * and controls to "_", dropping direction marks and trimming blanks. It then re-encodes the result
 * and shortens it to 255 bytes. free_download_name asks the caller's taken predicate about
 * numbered variants.
 */
#include "download_names.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace webshell::detail {
namespace {

constexpr std::size_t name_max = 255;  // bytes, as file systems count
// An extension longer than this is dropped when a long name is shortened, leaving the room to the
// stem.
constexpr std::size_t extension_max = 32;

// Decodes one UTF-8 sequence at `at`; nullopt for a malformed one (which is
// then taken as one byte).
std::optional<char32_t> decode(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    ++at;
    return std::nullopt;
  }
  // A sequence cut off by the end of the text counts as one bad byte; the bytes after it are then
  // decoded on their own.
  if (at + length > text.size()) {
    ++at;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, below 0x80,
  // so C0 and then 80 each become one U+FFFD.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return cp;
}

// Writes a code point as one to four UTF-8 bytes; the values passed here are ones decode accepted,
// '_' or U+FFFD.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// C0 controls, DEL and the C1 range.
bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Marks that change the order in which the name is shown without showing
// themselves ("invoice\u202Etxt.exe" looks like "invoiceexe.txt").
bool is_direction_mark(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool is_trimmed(char32_t cp) {
  return cp == ' ' || cp == '.' || cp == 0x00A0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200B) ||
         cp == 0xFEFF;
}

// The longest prefix of `text` of at most `limit` bytes that ends between two
// characters.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Backs up from the byte at limit while it is a continuation byte: with limit 3, "ab" + C3 A9 +
  // "x" lands on A9 and gives "ab".
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Splits at the last "." that is neither first nor last.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  // ".bashrc" and "notes." keep the whole name as stem; "a.tar.gz" splits into "a.tar" and ".gz".
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  std::vector<char32_t> chars;
  for (std::size_t at = 0; at < suggested.size();) {
    const auto cp = decode(suggested, at);
    if (!cp) {
      chars.push_back(0xFFFD);
    } else if (*cp == '/' || *cp == '\\' || is_control(*cp)) {
      chars.push_back('_');
    } else if (!is_direction_mark(*cp)) {
      chars.push_back(*cp);
    }
  }
  // Trimming works on code points, so no-break, ideographic and zero-width spaces go too.
  std::size_t first = 0, last = chars.size();
  while (first < last && is_trimmed(chars[first])) ++first;
  while (last > first && is_trimmed(chars[last - 1])) --last;
  std::string name;
  for (std::size_t i = first; i < last; ++i) encode(chars[i], name);
  if (name.empty()) return "file";
  // A long name keeps its extension: a 300-byte stem plus ".pdf" becomes at most 251 bytes of
  // stem, cut between characters, plus ".pdf".
  if (name.size() <= name_max) return name;
  auto [stem, extension] = split_extension(name);
  if (extension.size() > extension_max) extension.clear();
  std::string shortened(utf8_prefix(stem, name_max - extension.size()));
  return shortened + extension;
}

std::string free_download_name(const std::string& name,
                               const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return name;
  const auto [stem, extension] = split_extension(name);
  for (int n = 1; n <= 999; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")" + extension;
    // The stem is cut so that stem and suffix fit in 255 bytes; with "report.pdf" taken this tries
    // "report (1).pdf", then "report (2).pdf".
    std::string candidate(utf8_prefix(stem, name_max - suffix.size()));
    candidate += suffix;
    if (!taken(candidate)) return candidate;
  }
  return name;
}

}  // namespace webshell::detail
