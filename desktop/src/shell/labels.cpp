/*
 * Reads the page's labels from JSON, checks their sizes and builds the tray tooltip. kLabelMembers
 * drives all three: its pointers to members map each name and array index to a field of Labels.
 */
#include "shell/labels.h"

#include "desktop/args.h"

namespace vesket::desktop::shell {

std::expected<Labels, std::string> parse_labels(const nlohmann::json& value) {
  Labels labels;
  if (value.is_array()) {
    if (value.size() != kLabelMembers.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 19 strings");
    }
    for (std::size_t i = 0; i < kLabelMembers.size(); ++i) {
      auto text = json_reason::as_string(value[i]);
      if (!text) return std::unexpected(text.error());
      // The first non-string element ends the parse, so a half-filled labels is never returned.
      labels.*kLabelMembers[i].field = std::move(*text);
    }
    return labels;
  }
  if (!value.is_object()) return std::unexpected(json_reason::invalid_type(value, "struct Labels"));
  for (const auto& member : kLabelMembers) {
    // Members are looked up by name, so their order in the object doesn't matter and extra members
    // are never read.
    auto it = value.find(std::string(member.name));
    if (it == value.end()) return std::unexpected("missing field `" + std::string(member.name) + "`");
    auto text = json_reason::as_string(*it);
    if (!text) return std::unexpected(text.error());
    labels.*member.field = std::move(*text);
  }
  return labels;
}

std::optional<std::string_view> oversized_label(const Labels& labels) {
  for (const auto& member : kLabelMembers) {
    if ((labels.*member.field).size() > kMaxLabelBytes) return member.name;
  }
  return std::nullopt;
}

std::string tray_tooltip(const Labels& labels, std::uint32_t count) {
  if (count == 0) return labels.appName;
  const std::string digits = std::to_string(count);
  std::string text;
  std::string_view rest = labels.unread;
  // Each search starts after the last replaced "{n}", so the inserted digits are never rescanned.
  // With unread "{n} unread" and count 3, the result is "Vesket · 3 unread".
  for (auto at = rest.find("{n}"); at != std::string_view::npos; at = rest.find("{n}")) {
    text.append(rest.substr(0, at)).append(digits);
    rest.remove_prefix(at + 3);
  }
  text.append(rest);
  return labels.appName + " \u00b7 " + text;
}

}  // namespace vesket::desktop::shell
