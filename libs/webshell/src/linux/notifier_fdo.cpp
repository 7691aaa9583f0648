// Desktop notifications through org.freedesktop.Notifications. Titles and
// bodies are shown as literal text: where the server reads markup in bodies,
// the body is escaped first.
#include <gio/gio.h>

#include <mutex>
#include <string>

#include "../app_core.h"
#include "../facilities.h"

namespace webshell::detail {
namespace {

// The same name serves as both the bus name and the interface name of the calls below; `path` is
// the object they are made on.
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
// Each of the two calls in `show` waits up to this long, with the mutex held, so a silent server
// can hold back other notifications for about ten seconds.
constexpr int call_timeout_ms = 5000;

// Takes ownership of `error` and frees it; a null error gives "unknown reason", e.g. "no session
// bus: unknown reason".
Error failure(std::string_view what, GError* error) {
  Error e{"notification", std::string(what) + ": " + (error ? error->message : "unknown reason")};
  if (error) g_error_free(error);
  return e;
}

class FreedesktopNotifier final : public Notifier {
 public:
  explicit FreedesktopNotifier(AppCore& core) : core_(core) {}
  ~FreedesktopNotifier() override {
    if (bus_) g_object_unref(bus_);
  }

  // The session bus is joined on the first call and kept; if joining fails, `bus_` stays null and
  // the next call tries again. Each call then asks for the server's capabilities before sending
  // Notify.
  std::expected<void, Error> show(const Notification& notification) override {
    std::lock_guard lock(mutex_);
    if (!bus_) {
      GError* error = nullptr;
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!bus_) return std::unexpected(failure("no session bus", error));
    }
    // Asked each time: the server may be replaced while the program runs.
    auto markup = reads_body_markup();
    if (!markup) return std::unexpected(markup.error());
    std::string body = notification.body;
    // With a markup-reading server, a body such as "a < b & c" is sent as "a &lt; b &amp; c", so
    // it shows as typed.
    if (*markup) {
      char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    // Notify takes the product name as the app name, 0 as the replaced id (a new notification), no
    // icon, no actions, empty hints and -1 as the expiry (the server's default). The returned id
    // is not kept.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service, path, service, "Notify",
        g_variant_new("(susssasa{sv}i)", core_.config.product_name.c_str(), 0u, "", notification.title.c_str(),
                      body.c_str(), nullptr, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (!reply) return std::unexpected(failure("the notification was not shown", error));
    g_variant_unref(reply);
    return {};
  }

 private:
  // Must be called with `bus_` set. Answers whether "body-markup" is among the capabilities the
  // server lists.
  std::expected<bool, Error> reads_body_markup() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, service, path, service, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
                                                  nullptr, &error);
    if (!reply) return std::unexpected(failure("no notification server", error));
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    bool markup = false;
    const char* cap = nullptr;
    // "&s" borrows each string from the reply, so nothing is freed in the loop.
    while (g_variant_iter_loop(caps, "&s", &cap)) {
      if (std::string_view(cap) == "body-markup") markup = true;
    }
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    return markup;
  }

  AppCore& core_;
  std::mutex mutex_;  // one notification at a time, in the order the calls arrive
  // Null until `show` first reaches the bus; released by the destructor.
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

// No bus is contacted here; that waits for the first `show`.
std::unique_ptr<Notifier> make_notifier(AppCore& core) { return std::make_unique<FreedesktopNotifier>(core); }

}  // namespace webshell::detail
