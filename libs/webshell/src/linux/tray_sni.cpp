// Tray icons as StatusNotifierItems on the session bus, with their menus
// exported through dbusmenu. The host (the desktop's panel) shows the icon,
// calls Activate on a left click and opens the exported menu on a right click
// (also on a left click when ItemIsMenu is set).
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "../app_core.h"
#include "../facilities.h"

namespace webshell::detail {
namespace {

// Fixed object paths on the shared connection, which is why SniTrayHost allows a single icon.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
// The watcher's bus name is also its interface name, which the signal subscription in start relies
// on.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
// GObject data key under which each menu row keeps its own copy of the application's id for that
// row.
constexpr const char* id_key = "webshell-menu-id";

// on_get answers the properties listed here and on_call the methods; emit sends the signals.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Takes ownership of the GError and frees it; a null error gives "unknown reason".
Error bus_error(std::string_view what, GError* error) {
  Error e{"tray", std::string(what) + ": " + (error ? error->message : "unknown reason")};
  if (error) g_error_free(error);
  return e;
}

// dbusmenu reads "_" as the mark of an access key; a label is shown as written.
std::string literal_label(std::string_view text) {
  // Each underscore is doubled: "save_as" becomes "save__as", which dbusmenu shows as "save_as"
  // with no access key.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Straight RGBA to the item's pixmap: ARGB32 in network byte order.
GVariant* pixmaps(const Icon& icon) {
  // Each 4-byte pixel is reordered: R G B A bytes 10 20 30 255 become 255 10 20 30. Trailing bytes
  // that do not make a whole pixel are dropped, and only one size is offered.
  std::vector<guint8> argb;
  argb.reserve(icon.rgba.size());
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    argb.insert(argb.end(), {icon.rgba[i + 3], icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]});
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add_value(
      &list, g_variant_new("(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                           g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1)));
  return g_variant_builder_end(&list);
}

// An empty a(iiay), for pixmap properties the item does not fill.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// One exported item: the object at item_path, a dbusmenu server at menu_path and a well-known
// name, with registered_ and hosted_ tracking what the watcher reports.
class SniItem {
 public:
  // Takes its own reference on the connection, released in the destructor.
  SniItem(AppCore& core, GDBusConnection* bus, TrayIconOptions options)
      : core_(core), bus_(G_DBUS_CONNECTION(g_object_ref(bus))), options_(std::move(options)) {}

  // The name watch and signal subscription stop first so no callback reaches this item; cancelling
  // cancel_ makes a pending registration callback return without touching it, and alive_ going
  // false drops click tasks already posted.
  ~SniItem() {
    if (watch_) g_bus_unwatch_name(watch_);
    if (host_signal_) g_dbus_connection_signal_unsubscribe(bus_, host_signal_);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (server_) g_object_unref(server_);
    if (root_) g_object_unref(root_);
    if (cancel_) {
      g_cancellable_cancel(cancel_);
      g_object_unref(cancel_);
    }
    *alive_ = false;
    // The answers queued last (the reply to the menu click that quit the program) are written before
    // the program ends: the bus writes on a thread of its own, which the end of the process would cut.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // The object is exported before the name is owned, so a watcher or host that calls in after
  // seeing the name finds it.
  std::expected<void, Error> start() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, &error);
    if (!node) return std::unexpected(bus_error("the tray item's interface", error));
    static const GDBusInterfaceVTable vtable{&SniItem::on_call, &SniItem::on_get, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, item_path, node->interfaces[0], &vtable, this,
                                                      nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) return std::unexpected(bus_error("the tray item cannot be exported", error));

    // The server must exist before set_menu hands it a root; root_ is still null here, so the menu
    // is built anew.
    server_ = dbusmenu_server_new(menu_path);
    set_menu(options_.menu);

    // Own the item's well-known name, then register with the watcher
    // whenever one is (or later becomes) present.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // Timeout of 5000 ms; only the presence of a reply is checked, not its result code.
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return std::unexpected(bus_error("the tray item's name cannot be owned", error));
    g_variant_unref(reply);

    // Created before the watch, because on_watcher_appeared passes it to its asynchronous call.
    cancel_ = g_cancellable_new();
    // GDBus calls on_watcher_appeared for a watcher already present as well as one that appears
    // later, and on_watcher_vanished when it goes.
    watch_ = g_bus_watch_name_on_connection(bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &SniItem::on_watcher_appeared, &SniItem::on_watcher_vanished, this,
                                            nullptr);
    // Receives every signal the watcher emits at its path; only the two host signals are acted on.
    host_signal_ = g_dbus_connection_signal_subscribe(
        bus_, watcher_name, watcher_name, nullptr, watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*, gpointer self) {
          // A host shows only the items the watcher holds.
          auto* item = static_cast<SniItem*>(self);
          // A new host means some host exists, so hosted follows registration alone; one host
          // leaving may leave others, so the watcher is asked.
          if (std::string_view(signal) == "StatusNotifierHostRegistered") item->hosted_ = item->registered_;
          if (std::string_view(signal) == "StatusNotifierHostUnregistered") item->refresh_hosted();
        },
        this, nullptr);
    return {};
  }

  // A menu of the same rows (the same kinds and ids in the same order) is changed in place: the rows
  // keep their dbusmenu ids, so a host that holds the menu open, or has just read its layout, can still
  // activate them. Only a menu of other rows is built anew.
  void set_menu(const Menu& menu) {
    // same_rows guarantees one row per entry, so rows never runs out; separators are left as they
    // are.
    if (same_rows(menu)) {
      GList* rows = dbusmenu_menuitem_get_children(root_);
      for (const auto& entry : menu.items) {
        auto* item = static_cast<DbusmenuMenuitem*>(rows->data);
        if (entry.kind == MenuItem::Kind::text) {
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, literal_label(entry.text).c_str());
          dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        }
        rows = rows->next;
      }
      // Kept current so the next same_rows compares against what is shown.
      options_.menu = menu;
      return;
    }
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : menu.items) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (entry.kind == MenuItem::Kind::separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, literal_label(entry.text).c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        // The row owns this copy of the id and frees it with itself.
        g_object_set_data_full(G_OBJECT(item), id_key, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, gpointer self) {
                           const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), id_key));
                           // A row without an id reports an empty string.
                           static_cast<SniItem*>(self)->chosen(id ? id : "");
                         }),
                         this);
      }
      dbusmenu_menuitem_child_append(root, item);
      // The root now holds the row; the local reference is dropped.
      g_object_unref(item);
    }
    // The old root is released only after the server has the new one.
    dbusmenu_server_set_root(server_, root);
    if (root_) g_object_unref(root_);
    root_ = root;  // the server holds its own reference; this one keeps the rows reachable for set_menu
    options_.menu = menu;
  }

  // Labels and enabled state may differ; count, kind and id must match position by position.
  // Without a root there is nothing to update in place.
  bool same_rows(const Menu& menu) const {
    if (!root_ || menu.items.size() != options_.menu.items.size()) return false;
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
      const auto& now = options_.menu.items[i];
      if (menu.items[i].kind != now.kind || menu.items[i].id != now.id) return false;
    }
    return true;
  }

  // The host rereads ToolTip through on_get after NewToolTip.
  void set_tooltip(std::string_view text) {
    options_.tooltip = std::string(text);
    emit("NewToolTip");
  }

  [[nodiscard]] TraySnapshot snapshot() const {
    return TraySnapshot{options_.tooltip, options_.menu, options_.menu_on_left_click, hosted_};
  }

 private:
  // A null destination broadcasts the signal to every listener.
  void emit(const char* signal) {
    g_dbus_connection_emit_signal(bus_, nullptr, item_path, item_interface, signal, nullptr, nullptr);
  }

  // Menu choices and clicks reach the application from the loop, never from
  // inside the bus's own dispatch (a handler may replace this very menu).
  void chosen(std::string id) {
    // The task does not use this item, so only AppCore's lifetime is checked.
    std::weak_ptr<AppCore> weak = core_.weak_from_this();
    core_.backend().post([weak, id = std::move(id)]() mutable {
      if (auto core = weak.lock()) core->menu_event(std::move(id));
    });
  }

  // Without a handler nothing is posted. The task uses this item, so it runs only if both AppCore
  // and alive_ still hold.
  void clicked(MouseButton button) {
    if (!options_.on_event) return;
    std::weak_ptr<AppCore> weak = core_.weak_from_this();
    std::weak_ptr<bool> alive = alive_;
    TrayEvent event{options_.id, TrayEventKind::click, button, ButtonState::up};
    core_.backend().post([weak, alive, this, event] {
      auto core = weak.lock();
      auto live = alive.lock();
      if (!core || !live || !*live) return;
      AppHandle app = core->handle();
      options_.on_event(app, event);
    });
  }

  // Blocking Get with a 2000 ms timeout. hosted_ is true only when this item is registered and the
  // watcher answers a boolean true; unregistered always gives false.
  void refresh_hosted() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) {
      hosted_ = registered_;  // a watcher that does not say is taken at its word
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    hosted_ = registered_ && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  // Registers the item's name with the watcher asynchronously; cancel_ lets the destructor stop
  // the callback from running on a freed item.
  static void on_watcher_appeared(GDBusConnection* bus, const char*, const char*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    g_dbus_connection_call(
        bus, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
        g_variant_new("(s)", self->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, self->cancel_,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Checked before the item pointer is used, since cancellation means the item is gone.
          if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;  // the item is gone
          }
          auto* self = static_cast<SniItem*>(data);
          // Registered only when the watcher replied without error.
          self->registered_ = reply != nullptr;
          if (reply) g_variant_unref(reply);
          if (error) {
            g_warning("the tray icon cannot be registered: %s", error->message);
            g_error_free(error);
          }
          self->refresh_hosted();
        },
        self);
  }

  // With no watcher nothing can show the item.
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    self->registered_ = false;
    self->hosted_ = false;
  }

  // Every method is answered with an empty reply; Scroll reports nothing.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    const std::string_view m(method);
    if (m == "Activate") self->clicked(MouseButton::left);
    if (m == "SecondaryActivate") self->clicked(MouseButton::middle);
    // The host opens the exported menu itself; the click is still reported.
    if (m == "ContextMenu") self->clicked(MouseButton::right);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Each read builds a new variant from the current options, so a host sees the latest values.
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    const std::string_view p(property);
    const auto& o = self->options_;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->core_.config.identifier.c_str());
    if (p == "Title") return g_variant_new_string(self->core_.config.product_name.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps(o.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
    // The tooltip text goes in the third field; the icon name and description are empty.
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), o.tooltip.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(o.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(menu_path);
    return g_variant_new_string("");  // the icon names: pixels only
  }

  AppCore& core_;
  GDBusConnection* bus_;
  TrayIconOptions options_;
  std::string name_;
  guint registration_ = 0;
  guint watch_ = 0;
  guint host_signal_ = 0;
  GCancellable* cancel_ = nullptr;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  // registered_: the watcher accepted this item. hosted_: registered and, as last reported, a host
  // is present.
  bool registered_ = false;
  bool hosted_ = false;
  // Shared with posted click tasks so they can tell the item was destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens the session bus on the first create and shares it with its item.
class SniTrayHost final : public TrayHost {
 public:
  explicit SniTrayHost(AppCore& core) : core_(core) {}
  ~SniTrayHost() override {
    // Items go first: each flushes and releases the connection in its destructor while the host
    // still holds its own reference.
    items_.clear();
    if (bus_) g_object_unref(bus_);
  }

  std::expected<void, Error> create(TrayIconOptions options) override {
    // The item's object paths are fixed by the protocol: one icon per process.
    if (!items_.empty()) return std::unexpected(Error{"tray", "only one tray icon is supported"});
    if (!bus_) {
      GError* error = nullptr;
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!bus_) return std::unexpected(bus_error("no session bus for the tray icon", error));
    }
    // Copied before options is moved into the item.
    const std::string id = options.id;
    auto item = std::make_unique<SniItem>(core_, bus_, std::move(options));
    // A failed start destroys the item, undoing what it had registered, and nothing is stored, so
    // a later create may try again.
    if (auto started = item->start(); !started) return started;
    items_.emplace(id, std::move(item));
    return {};
  }
  bool has(std::string_view id) const override { return items_.contains(std::string(id)); }
  // at throws std::out_of_range for an unknown id; has lets callers check first.
  std::expected<void, Error> set_menu(std::string_view id, const Menu& menu) override {
    items_.at(std::string(id))->set_menu(menu);
    return {};
  }
  std::expected<void, Error> set_tooltip(std::string_view id, std::string_view text) override {
    items_.at(std::string(id))->set_tooltip(text);
    return {};
  }
  std::expected<TraySnapshot, Error> snapshot(std::string_view id) const override {
    return items_.at(std::string(id))->snapshot();
  }

 private:
  AppCore& core_;
  GDBusConnection* bus_ = nullptr;
  std::map<std::string, std::unique_ptr<SniItem>> items_;
};

}  // namespace

std::unique_ptr<TrayHost> make_tray_host(AppCore& core) { return std::make_unique<SniTrayHost>(core); }

}  // namespace webshell::detail
