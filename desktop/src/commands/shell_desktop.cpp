// The shell_ commands of the desktop integration: labels, the unread count and notifications.
#include "badge/badge.h"
#include "commands/shell.h"
#include "shell/desktop_shell.h"
#include "shell/shell_state.h"

namespace vesket::desktop::commands {
namespace {

using shell::kMainTray;
using shell::kMainWindow;

CommandError shell_error(const webshell::Error& error) { return CommandError(CommandError::Shell{error.message}); }

// Keeps the first failure of a sequence of independent steps.
struct FirstError {
  std::optional<webshell::Error> error;
  void note(const std::expected<void, webshell::Error>& step) {
    if (!step && !error) error = step.error();
  }
};

// The longest notification texts, in UTF-8 bytes. The page's title is a chat's or a sender's name and
// its body a preview of at most 120 characters after the sender's name; the bounds leave room for names
// far longer than any the server hands out, and keep megabytes away from the notification server.
constexpr std::size_t kMaxNotificationTitleBytes = 2048;
constexpr std::size_t kMaxNotificationBodyBytes = 8192;

std::optional<CommandError> check_notification_texts(std::string_view title, std::string_view body) {
  if (title.size() > kMaxNotificationTitleBytes) {
    return CommandError::invalid("a notification title is at most " + std::to_string(kMaxNotificationTitleBytes) +
                                 " bytes");
  }
  if (body.size() > kMaxNotificationBodyBytes) {
    return CommandError::invalid("a notification body is at most " + std::to_string(kMaxNotificationBodyBytes) +
                                 " bytes");
  }
  return std::nullopt;
}

}  // namespace

// The labels are stored first and every part is then brought up to date even when an earlier part fails,
// so that menu, title and tooltip never show texts of different calls for long: the next call that
// refreshes any of them uses the stored labels.
ArgResult<Outcome> shell_set_labels(const Context& context, const Args& args) {
  auto state = context.state<shell::ShellState>("shell", args.command());
  if (!state) return std::unexpected(state.error());
  auto labels = args.value<shell::Labels>("labels", shell::parse_labels);
  if (!labels) return std::unexpected(labels.error());
  if (auto member = shell::oversized_label(*labels)) {
    return Outcome(std::unexpected(CommandError::invalid("the label " + std::string(*member) + " is longer than " +
                                                         std::to_string(shell::kMaxLabelBytes) + " bytes")));
  }
  const auto& app = context.app;

  (*state)->set_labels(*labels);
  FirstError first;
  if (app.has_tray_icon(kMainTray)) {
    auto menu = shell::build_tray_menu(app, *labels);
    first.note(menu ? app.set_tray_menu(kMainTray, *menu) : std::unexpected(menu.error()));
  }
  if (app.window_geometry(kMainWindow)) first.note(app.set_window_title(kMainWindow, labels->appName));
  first.note(shell::refresh_tray(app, *labels, (*state)->unread()));
  if (first.error) return Outcome(std::unexpected(shell_error(*first.error)));
  return Outcome(nullptr);
}

// The count is stored first; the tooltip is refreshed even when the badge cannot be shown.
ArgResult<Outcome> shell_set_unread(const Context& context, const Args& args) {
  auto state = context.state<shell::ShellState>("shell", args.command());
  if (!state) return std::unexpected(state.error());
  auto count = args.u32("count");
  if (!count) return std::unexpected(count.error());
  const auto& app = context.app;

  (*state)->set_unread(*count);
  FirstError first;
  if (app.window_geometry(kMainWindow)) {
    std::optional<webshell::Icon> overlay;
    if (*count != 0) {
      const auto image = badge::draw_badge(badge::badge_text(*count));
      overlay = webshell::Icon{badge::kSize, badge::kSize, {image.begin(), image.end()}};
    }
    first.note(app.set_window_overlay(kMainWindow, overlay));
  }
  first.note(shell::refresh_tray(app, (*state)->labels(), *count));
  if (first.error) return Outcome(std::unexpected(shell_error(*first.error)));
  return Outcome(nullptr);
}

// Showing goes through the notification server (two D-Bus calls of up to 5 s each), so it runs on the
// background executor; the attention request then comes back to the main thread, where windows live.
ArgResult<void> shell_notify(const Context& context, const Args& args, const webshell::Responder& responder) {
  auto title = args.string("title");
  if (!title) return std::unexpected(title.error());
  auto body = args.string("body");
  if (!body) return std::unexpected(body.error());
  // Checked before anything reaches the notification server.
  if (auto refused = check_notification_texts(*title, *body)) {
    answer_outcome(responder, std::unexpected(std::move(*refused)));
    return {};
  }
  const bool has_window = context.app.window_geometry(kMainWindow).has_value();
  run_in_background(context, responder, [context, responder, has_window,
                                         notification = webshell::Notification{std::move(*title), std::move(*body)}] {
    if (auto shown = context.app.notify(notification); !shown) {
      answer_outcome(responder, std::unexpected(CommandError::invalid("notification: " + shown.error().message)));
      return;
    }
    if (!has_window) {
      responder.resolve(nullptr);
      return;
    }
    run_on_main(context, [context, responder] {
      if (context.app.window_geometry(kMainWindow)) {
        if (auto asked = context.app.request_user_attention(kMainWindow, false); !asked) {
          answer_outcome(responder, std::unexpected(shell_error(asked.error())));
          return;
        }
      }
      responder.resolve(nullptr);
    });
  });
  return {};
}

}  // namespace vesket::desktop::commands
