#include "webshell/call_text.h"

#include <cstdint>

namespace webshell {
namespace {

constexpr std::string_view kEscapedReplacement = "\\ufffd";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code unit of the four hex digits at `at`, or none.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    unit <<= 4;
    if (c >= '0' && c <= '9') unit |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') unit |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') unit |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return unit;
}

bool is_high(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool continuation(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that starts at `at` with a byte of 0x80 or more, or 0.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t extra;
  std::uint32_t cp;
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if (!continuation(text, at + k)) return 0;
    cp = cp << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

// How many bytes of an ill-formed sequence at `at` one U+FFFD stands for: a surrogate written as three
// bytes (what a lenient UTF-16 to UTF-8 conversion makes of a lone one) is one character; anything else
// is replaced byte by byte.
std::size_t ill_formed_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead == 0xED && continuation(text, at + 1) && static_cast<unsigned char>(text[at + 1]) >= 0xA0 &&
      continuation(text, at + 2)) {
    return 3;
  }
  return 1;
}

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
    if (!out) {
      out.emplace();
      out->reserve(text.size());
    }
    out->append(text.substr(copied, from - copied)).append(with);
    copied = to;
  };
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_string) {
      in_string = c == '"';
      ++i;
    } else if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 < text.size() && text[i + 1] == 'u') {
        const auto unit = hex4(text, i + 2);
        if (unit && is_high(*unit)) {
          const bool escape_follows = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u';
          const auto next = escape_follows ? hex4(text, i + 8) : std::nullopt;
          if (next && is_low(*next)) {
            i += 12;  // a whole pair
            continue;
          }
          replace(i, i + 6, kEscapedReplacement);
          i += 6;
        } else if (unit && is_low(*unit)) {
          replace(i, i + 6, kEscapedReplacement);
          i += 6;
        } else {
          i += 2;  // any other escape is the JSON reader's to judge
        }
      } else {
        i += 2;  // a one-character escape, "\"" among them
      }
    } else if (c < 0x80) {
      ++i;
    } else if (const std::size_t length = sequence_length(text, i); length != 0) {
      i += length;
    } else {
      const std::size_t bad = ill_formed_length(text, i);
      replace(i, i + bad, kReplacement);
      i += bad;
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::optional<std::uint64_t> id_of_unreadable_call(std::string_view text) {
  std::string blanked = replace_lone_surrogates(text).value_or(std::string(text));
  for (char& c : blanked) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  nlohmann::json first;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> reader(first, false);
  // Not strict: reading stops after the first value, whatever follows it.
  const bool read = nlohmann::json::sax_parse(blanked.begin(), blanked.end(), &reader,
                                              nlohmann::json::input_format_t::json, false);
  if (!read || !first.is_object()) return std::nullopt;
  const auto id = first.find("id");
  if (id == first.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

nlohmann::json parse_call_text(std::string_view text) {
  if (auto mended = replace_lone_surrogates(text)) return nlohmann::json::parse(*mended, nullptr, false);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace webshell
