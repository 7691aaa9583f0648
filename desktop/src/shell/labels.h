#pragma once
// The texts the shell draws itself (window title, tray tooltip and menu), sent by the page in the user's
// language. Until the page's first call the English defaults hold.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesket::desktop::shell {

struct Labels {
  std::string appName = "Vesket";
  std::string about = "About Vesket";
  std::string settings = "Settings\u2026";
  std::string hide = "Hide Vesket";
  std::string quit = "Quit Vesket";
  std::string edit = "Edit";
  std::string undo = "Undo";
  std::string redo = "Redo";
  std::string cut = "Cut";
  std::string copy = "Copy";
  std::string paste = "Paste";
  std::string selectAll = "Select All";
  std::string chats = "Chats";
  std::string newChat = "New Chat";
  std::string closeWindow = "Close Window";
  std::string window = "Window";
  std::string minimize = "Minimize";
  std::string show = "Show Vesket";
  std::string unread = "{n} unread";

  bool operator==(const Labels&) const = default;
};

struct LabelMember {
  std::string_view name;
  std::string Labels::*field;
};

// The 19 members in their fixed order (the order of the array form).
inline constexpr std::array<LabelMember, 19> kLabelMembers{{
    {"appName", &Labels::appName},       {"about", &Labels::about},
    {"settings", &Labels::settings},     {"hide", &Labels::hide},
    {"quit", &Labels::quit},             {"edit", &Labels::edit},
    {"undo", &Labels::undo},             {"redo", &Labels::redo},
    {"cut", &Labels::cut},               {"copy", &Labels::copy},
    {"paste", &Labels::paste},           {"selectAll", &Labels::selectAll},
    {"chats", &Labels::chats},           {"newChat", &Labels::newChat},
    {"closeWindow", &Labels::closeWindow}, {"window", &Labels::window},
    {"minimize", &Labels::minimize},     {"show", &Labels::show},
    {"unread", &Labels::unread},
}};

// Reads a `Labels` argument: an object with all 19 members as strings (other members ignored), or an
// array of exactly 19 strings in member order. Anything else answers the reader's reason.
[[nodiscard]] std::expected<Labels, std::string> parse_labels(const nlohmann::json& value);

// The longest text a label may hold, in UTF-8 bytes. The page's labels are short menu texts (tens of
// bytes in every language); the bound keeps a page from handing the window title and the tray menu
// megabytes of text, which the window system takes seconds per call to set.
inline constexpr std::size_t kMaxLabelBytes = 1024;

// The name of the first member longer than kMaxLabelBytes, or nothing when every label fits.
[[nodiscard]] std::optional<std::string_view> oversized_label(const Labels& labels);

// The tray tooltip for an unread count: `appName` alone for 0, else `appName` · `unread` with every
// "{n}" replaced by the count.
[[nodiscard]] std::string tray_tooltip(const Labels& labels, std::uint32_t count);

}  // namespace vesket::desktop::shell
