// One process per application identifier, through a well-known name on the
// session bus. The first process owns the name and exports an Activate
// method; a later launch finds the name taken, calls Activate with its
// arguments and working directory, and starts nothing of its own.
#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../app_core.h"
#include "../facilities.h"

namespace webshell::detail {
namespace {

// Used by a later launch to call Activate; it must match the interface name inside interface_xml,
// which is what the first instance registers.
constexpr const char* interface_name = "org.webshell.SingleInstance";
// Parsed by export_activate: Activate takes an array of strings (the arguments) and a string (the
// working directory) and returns nothing, matching the "(as&s)" read in on_call and the "(ass)"
// built by a later launch.
constexpr const char* interface_xml = R"(<node>
  <interface name="org.webshell.SingleInstance">
    <method name="Activate">
      <arg name="args" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// Takes ownership of the GError and frees it; a null error gives the text "unknown reason".
Error failure(std::string_view what, GError* error) {
  Error e{"single_instance", std::string(what) + ": " + (error ? error->message : "unknown reason")};
  if (error) g_error_free(error);
  return e;
}

// "app.vesket.client" → "/app/vesket/client"; characters an object path
// cannot hold become "_".
std::string object_path_for(std::string_view identifier) {
  // Another example: "org.my-app" gives "/org/my_app"; each dot starts a new path element and the
  // leading "/" is always there.
  std::string path = "/";
  for (char c : identifier) {
    if (c == '.') {
      path += '/';
    } else if (g_ascii_isalnum(c) || c == '_') {
      path += c;
    } else {
      path += '_';
    }
  }
  return path;
}

// /proc/self/cmdline separates arguments with NUL bytes: "app\0--x\0" gives {"app", "--x"}, and
// the final NUL adds no empty argument because start then equals the size. An unreadable file
// gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// D-Bus strings must be valid UTF-8, so an argument or directory in another encoding has its bad
// bytes replaced before it is sent; the GLib buffer is copied and freed.
std::string valid_utf8(const std::string& text) {
  char* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

// Held by the first instance's InstanceClaim; while it lives the Activate object stays exported on
// the bus.
class BusInstance final : public SingleInstance {
 public:
  // Takes over the connection reference that claim_single_instance obtained; the destructor drops
  // it.
  BusInstance(AppCore& core, GDBusConnection* bus, SecondInstanceHandler handler)
      : core_(core), bus_(bus), handler_(std::move(handler)) {}
  // Unregistering first means no further call reaches on_call with this object as its data.
  ~BusInstance() override {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }

  std::expected<void, Error> export_activate(const std::string& path) {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, &error);
    if (!node) return std::unexpected(failure("the instance interface", error));
    // Only method calls are handled; there are no property handlers.
    static const GDBusInterfaceVTable vtable{&BusInstance::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, path.c_str(), node->interfaces[0], &vtable, this,
                                                      nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) return std::unexpected(failure("the instance object cannot be exported", error));
    return {};
  }

 private:
  // Replies at once and does the real work later on the loop. The "&s" strings borrow from
  // parameters, so they are copied into std::string before the callback returns.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<BusInstance*>(data);
    GVariantIter* iter = nullptr;
    const char* cwd = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &cwd);
    std::vector<std::string> args;
    const char* arg = nullptr;
    while (g_variant_iter_loop(iter, "&s", &arg)) args.emplace_back(arg);
    g_variant_iter_free(iter);
    std::string dir = cwd;
    // The reply goes out before the handler check, so a later launch's blocking call returns even
    // when no handler was given.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!self->handler_) return;
    // Runs from the loop, like every other event of the application.
    std::weak_ptr<AppCore> weak = self->core_.weak_from_this();
    self->core_.backend().post([weak, self, args = std::move(args), dir = std::move(dir)] {
      if (auto core = weak.lock()) {
        AppHandle app = core->handle();
        // self is used only if it is still the registered instance object, so a task queued for an
        // instance that was replaced or released does nothing.
        if (core->facilities.instance.get() == self) self->handler_(app, args, dir);
      }
    });
  }

  AppCore& core_;
  GDBusConnection* bus_;
  SecondInstanceHandler handler_;
  // 0 means nothing is registered, which the destructor checks.
  guint registration_ = 0;
};

}  // namespace

// Results: first with an instance object when this process now owns the name; first with none when
// there is no session bus; second once the running instance accepted Activate; an Error otherwise.
std::expected<InstanceClaim, Error> claim_single_instance(AppCore& core, SecondInstanceHandler handler) {
  const std::string& name = core.config.identifier;
  // g_dbus_is_name accepts both kinds of bus name; a unique name (starting with ':') is assigned
  // by the bus and cannot be requested, so it is refused too.
  if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) {
    return std::unexpected(Error{"single_instance", "the identifier " + name + " is not a bus name"});
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // Without a session bus there is nothing to share; this process runs alone.
    g_warning("no session bus, so no single-instance check: %s", error ? error->message : "unknown reason");
    if (error) g_error_free(error);
    return InstanceClaim{InstanceRole::first, nullptr};
  }
  // Both processes derive the path the same way, so a later launch can reach the object without
  // asking the owner for it.
  const std::string path = object_path_for(name);
  // instance now owns the connection; each early return below destroys it, which unregisters the
  // object and drops the reference.
  auto instance = std::make_unique<BusInstance>(core, bus, std::move(handler));
  // Exported before the name is taken, so that a launch that sees the name
  // can always reach the method.
  if (auto exported = instance->export_activate(path); !exported) return std::unexpected(exported.error());

  // RequestName flag and reply codes; with do_not_queue a name held elsewhere makes the request
  // fail at once instead of waiting in line.
  constexpr guint32 do_not_queue = 4;
  constexpr guint32 primary_owner = 1, already_owner = 4;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), do_not_queue),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return std::unexpected(failure("the instance name cannot be requested", error));
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // already_owner covers a connection that already holds the name; since the session connection is
  // shared, a repeated claim in the same process counts as first.
  if (result == primary_owner || result == already_owner) {
    return InstanceClaim{InstanceRole::first, std::move(instance)};
  }

  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  // The list includes the program path first, as the running instance's handler receives it.
  for (const auto& arg : own_arguments()) g_variant_builder_add(&args, "s", valid_utf8(arg).c_str());
  char* cwd = g_get_current_dir();
  const std::string dir = valid_utf8(cwd);
  g_free(cwd);
  reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface_name, "Activate",
                                      g_variant_new("(ass)", &args, dir.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                      -1, nullptr, &error);
  // If the owner is gone or fails to answer, this launch reports an error rather than becoming the
  // first instance.
  if (!reply) return std::unexpected(failure("the running instance did not answer", error));
  g_variant_unref(reply);
  // The unused instance object is released here, unregistering its Activate object.
  return InstanceClaim{InstanceRole::second, nullptr};
}

}  // namespace webshell::detail
