// The application handle's desktop facilities: tray icons, notifications, the
// window overlay, attention requests and notices inside a window.
#include "app_core.h"
#include "facilities.h"

namespace webshell {
namespace {

// Errors the handle calls below return when the handle has no core or runs off the main thread.
Error no_app() { return Error{"app", "the handle refers to no application"}; }
Error off_main_thread() { return Error{"thread", "desktop operations must run on the main thread"}; }

// The core when the call may proceed, else the reason it may not.
std::expected<detail::AppCore*, Error> usable(detail::AppCore* core) {
  // Checked in this order: a handle without a core fails before the backend is asked which thread
  // this is.
  if (!core) return std::unexpected(no_app());
  if (!core->backend().on_main_thread()) return std::unexpected(off_main_thread());
  return core;
}

}  // namespace

// Each window call passes the label through; whether a window of that label exists is the
// backend's to report.
std::expected<void, Error> AppHandle::minimize_window(std::string_view label) const {
  auto core = usable(core_.get());
  if (!core) return std::unexpected(core.error());
  return (*core)->backend().window_op(label, detail::WindowOp::minimize);
}

std::expected<void, Error> AppHandle::set_window_overlay(std::string_view label,
                                                         const std::optional<Icon>& overlay) const {
  auto core = usable(core_.get());
  if (!core) return std::unexpected(core.error());
  // An empty optional skips the check and goes to the backend. An image needs four bytes per
  // pixel, so 16 by 16 needs 1024 bytes, counted in size_t.
  if (overlay && (overlay->width == 0 || overlay->height == 0 ||
                  overlay->rgba.size() != std::size_t(overlay->width) * overlay->height * 4)) {
    return std::unexpected(Error{"image", "the overlay image's size does not match its pixels"});
  }
  return (*core)->backend().set_overlay(label, overlay);
}

std::expected<void, Error> AppHandle::request_user_attention(std::string_view label, bool critical) const {
  auto core = usable(core_.get());
  if (!core) return std::unexpected(core.error());
  return (*core)->backend().request_attention(label, critical);
}

std::expected<void, Error> AppHandle::show_window_notice(std::string_view label,
                                                         const WindowNotice& notice) const {
  auto core = usable(core_.get());
  if (!core) return std::unexpected(core.error());
  return (*core)->backend().show_notice(label, notice);
}

// The id and the image are checked before any tray host exists, so a rejected first icon makes
// none. The host is made once and kept in the core's facilities for all later tray calls.
std::expected<void, Error> AppHandle::create_tray_icon(TrayIconOptions options) const {
  auto core = usable(core_.get());
  if (!core) return std::unexpected(core.error());
  auto& facilities = (*core)->facilities;
  if (options.id.empty()) return std::unexpected(Error{"tray", "a tray icon needs an id"});
  const auto& icon = options.icon;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return std::unexpected(Error{"image", "the tray icon's size does not match its pixels"});
  }
  if (!facilities.trays) facilities.trays = detail::make_tray_host(**core);
  // Ids are unique within the host; a duplicate fails rather than replacing the icon.
  if (facilities.trays->has(options.id)) {
    return std::unexpected(Error{"tray", "a tray icon with id " + options.id + " exists already"});
  }
  return facilities.trays->create(std::move(options));
}

// Also false when called off the main thread or without a core, since this call has no error to
// return.
bool AppHandle::has_tray_icon(std::string_view id) const {
  auto core = usable(core_.get());
  return core && (*core)->facilities.trays && (*core)->facilities.trays->has(id);
}

std::expected<void, Error> AppHandle::set_tray_menu(std::string_view id, const Menu& menu) const {
  auto core = usable(core_.get());
  if (!core) return std::unexpected(core.error());
  auto& trays = (*core)->facilities.trays;
  // A missing host and an unknown id give the same no_tray error; the tooltip and snapshot calls
  // below check the same way.
  if (!trays || !trays->has(id)) return std::unexpected(detail::no_tray(id));
  return trays->set_menu(id, menu);
}

std::expected<void, Error> AppHandle::set_tray_tooltip(std::string_view id, std::string_view text) const {
  auto core = usable(core_.get());
  if (!core) return std::unexpected(core.error());
  auto& trays = (*core)->facilities.trays;
  if (!trays || !trays->has(id)) return std::unexpected(detail::no_tray(id));
  return trays->set_tooltip(id, text);
}

std::expected<TraySnapshot, Error> AppHandle::tray_icon(std::string_view id) const {
  auto core = usable(core_.get());
  if (!core) return std::unexpected(core.error());
  auto& trays = (*core)->facilities.trays;
  if (!trays || !trays->has(id)) return std::unexpected(detail::no_tray(id));
  return trays->snapshot(id);
}

std::expected<void, Error> AppHandle::notify(const Notification& notification) const {
  // Any thread: the notifier serialises its own calls, which may wait on the notification server.
  auto* core = core_.get();
  if (!core) return std::unexpected(no_app());
  auto& notifier = core->facilities.notifier;
  // Only the core's presence is checked before this; without a notifier in the core's facilities
  // every call fails here, on any thread.
  if (!notifier) return std::unexpected(Error{"notification", "the notification facility is not registered"});
  // The result, including any failure, is the notifier's own.
  return notifier->show(notification);
}

}  // namespace webshell
