// The GTK3 + WebKitGTK 4.1 backend: windows with a web view each, the page
// served from the configuration's assets at webshell://localhost, the bridge
// of window "main", and the GLib main loop.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../app_core.h"
#include "../app_data.h"
#include "../backend.h"
#include "../page_rules.h"
#include "webshell/call_text.h"
#include "compat.h"
#include "downloads.h"
#include "scripts.h"

namespace webshell::gtk {
namespace {

using detail::AppCore;
using detail::Backend;
using detail::WindowOp;

// The one window label whose page gets the bridge scripts and the relay message handler;
// create_window compares each new label with it, so every other window's page can never call the
// shell.
constexpr std::string_view main_label = "main";

// Owned GLib strings and objects.
struct GFreeDeleter {
  // Releases with g_free, so GString_ holds strings that GLib hands over as newly allocated, such
  // as g_uri_parse_scheme and jsc_value_to_string results.
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

// "scheme://host[:port]" of a URI, lower-case, or "" when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  const char* host = g_uri_get_host(parsed);
  if (host && *host) {
    origin += "://";
    origin += host;
    // g_uri_get_port reports -1 when the address names no port, so a port is appended only when
    // one is written out.
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  for (auto& c : origin) c = static_cast<char>(g_ascii_tolower(c));
  return origin;
}

// Rebuilt on each call from app_scheme and app_host; it matches origin_of's lower-cased result
// only while both are lower case, as origin_of adds no port for them.
std::string app_origin() { return std::string(app_scheme) + "://" + app_host; }

// Compares origins only: path, query and fragment do not matter, but another host or any explicit
// port makes the address foreign.
bool is_app_uri(const char* uri) { return origin_of(uri) == app_origin(); }

// Documents made by the page itself rather than fetched from elsewhere.
bool is_local_document(const char* uri) {
  // Plain case-sensitive prefix checks; decide_policy lets these documents load in the view, and
  // on_load_changed then sends the window back to the entry page once one commits.
  if (!uri) return false;
  const std::string_view u(uri);
  return u.starts_with("about:") || u.starts_with("data:") || u.starts_with("blob:");
}

// Hands a foreign URL to the desktop's browser. Only web and mail links
// leave the program; anything else (file:, custom schemes) is dropped.
// Callers make sure the user asked for it (Window::may_open_outside).
void open_externally(const char* uri) {
  if (!uri) return;
  // g_uri_parse_scheme returns null for a string with no valid scheme, so relative or malformed
  // addresses stop here.
  GString_ scheme(g_uri_parse_scheme(uri));
  if (!scheme) return;
  const std::string_view s(scheme.get());
  if (s != "http" && s != "https" && s != "mailto") return;
  GError* error = nullptr;
  // The launch context is released below whether or not the launch succeeded; a failure only logs
  // a warning and is not reported to the caller.
  GAppLaunchContext* context = compat::external_launch_context();
  if (!g_app_info_launch_default_for_uri(uri, context, &error)) {
    g_warning("cannot open %s: %s", uri, error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
  g_object_unref(context);
}

// A reference to a GObject-like value that is released on the main thread,
// whichever thread drops the last copy (answers may be given from workers).
template <class T, void (*Unref)(T*)>
class MainThreadRef {
 public:
  // Adopts one reference the caller already holds; the destructor gives back exactly that one, so
  // the caller must not release it as well.
  explicit MainThreadRef(T* adopted) : ptr_(adopted) {}
  MainThreadRef(const MainThreadRef&) = delete;
  MainThreadRef& operator=(const MainThreadRef&) = delete;
  // g_main_context_invoke on the default context runs the release at once on the thread that owns
  // that context and queues it from any other thread. Copying is deleted so each adopted reference
  // is released once; on_message shares these through shared_ptr instead.
  ~MainThreadRef() {
    if (!ptr_) return;
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          Unref(static_cast<T*>(p));
          return G_SOURCE_REMOVE;
        },
        ptr_);
  }
  [[nodiscard]] T* get() const { return ptr_; }

 private:
  T* ptr_;
};

// Plain functions so they can be passed as the Unref template argument of MainThreadRef.
void unref_object(GObject* object) { g_object_unref(object); }
void unref_reply(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }

class GtkBackend;

// One per created window, owned by GtkBackend::windows_ under its label. Its raw address is the
// user data of every signal connected in connect_window_signals, so it must outlive those
// handlers; the backend's destructor disconnects them before destroying the widgets.
struct Window {
  // The static signal callbacks reach the backend, and through it the core, only via this pointer.
  GtkBackend* backend_ = nullptr;
  std::string label;
  // Both widgets are made in create_window; the view is added as the window's only child.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool bridge = false;  // the page of this window may call the shell
  // Size and place to return to from maximised or full screen.
  int x = 0, y = 0, width = 0, height = 0;
  // Set by window-state-event. While this or fullscreen is true, on_configure leaves x, y, width
  // and height at their last normal values.
  bool maximized = false;
  bool fullscreen = false;
  // Mouse button and key presses in the view, counted, and the count at the
  // last address handed to the browser: one outside address per user action.
  std::uint64_t presses = 0;
  // Moves only when may_open_outside grants a request, so it always trails or equals presses.
  std::uint64_t presses_at_last_outside = 0;

  // Whether a navigation to an outside address may go to the browser: only
  // when the page acts on a user's click or key press (not a script on its
  // own, nor a timer), and only once per press.
  bool may_open_outside(WebKitNavigationAction* action) {
    // Both tests must pass; the stored count moves only on success, so a refused request does not
    // use up the press. Example: presses 3, last 2, a gesture navigation gives true and last
    // becomes 3; a second navigation from the same click sees 3 == 3 and gives false until another
    // press.
    if (!webkit_navigation_action_is_user_gesture(action) || presses == presses_at_last_outside) return false;
    presses_at_last_outside = presses;
    return true;
  }
};

// Implements Backend on GTK: one WebKit context for all windows, made on the first create_window,
// windows keyed by label, the app scheme answered from the configured assets, and loop tasks run
// as GLib idle or timeout sources. GTK itself needs the main thread; post, post_delayed and quit
// only add sources to GLib's default context, which GLib allows from any thread.
class GtkBackend final : public Backend {
 public:
  // run_loop sets main_thread_ again to whichever thread actually runs the loop.
  explicit GtkBackend(AppCore& core) : core_(core), main_thread_(std::this_thread::get_id()) {}

  ~GtkBackend() override {
    downloads_.reset();  // open save dialogs close, downloads still running stop
    // Expiring the token makes a quit request still queued in GLib return without touching this
    // object.
    alive_.reset();
    // The first-event idle may still be pending when the loop never ran; removing it keeps it from
    // calling into a destroyed backend.
    if (first_event_source_) g_source_remove(first_event_source_);
    for (auto& [label, window] : windows_) {
      // Disconnecting first matters: otherwise gtk_widget_destroy would fire "destroy", and
      // on_destroyed would erase from windows_ while this loop walks it.
      g_signal_handlers_disconnect_by_data(window->window, window.get());
      if (window->view) g_signal_handlers_disconnect_by_data(window->view, window.get());
      gtk_widget_destroy(GTK_WIDGET(window->window));
    }
    windows_.clear();
    // The context goes last, after every view that used it is destroyed.
    if (context_) g_object_unref(context_);
  }

  // ---- loop ----------------------------------------------------------------

  int run_loop() override {
    // The loop's thread, not the constructing one, is what on_main_thread compares against from
    // here on.
    main_thread_ = std::this_thread::get_id();
    // Higher priority than anything posted earlier: windows and the set-up
    // hook come first.
    first_event_source_ = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          auto* backend = static_cast<GtkBackend*>(self);
          // Cleared before calling the core so the destructor does not remove a source GLib has
          // already dropped.
          backend->first_event_source_ = 0;
          backend->core_.first_event();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // A quit that ran before this point (quit on the main thread runs at once) has set quit_code_,
    // so the loop is never entered and that code is returned. Otherwise the code comes from the
    // quit that stopped gtk_main, or 0 when none set it.
    if (!quit_code_) {
      running_ = true;
      gtk_main();
      running_ = false;
    }
    return quit_code_.value_or(0);
  }

  void quit(int code) override {
    // May run after this backend is gone (an exit queued from a worker while
    // the program was already ending): the weak token says so.
    struct Request {
      // A weak copy of alive_: it expires when the backend is destroyed, so the queued callback
      // can tell without touching the backend.
      std::weak_ptr<bool> alive;
      GtkBackend* backend;
      int code;
    };
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          // The request is owned here and deleted on every return path.
          std::unique_ptr<Request> request(static_cast<Request*>(p));
          if (request->alive.expired()) return G_SOURCE_REMOVE;
          auto* self = request->backend;
          // Only the first quit counts; a later code is dropped and gtk_main_quit is not called
          // again.
          if (!self->quit_code_) {
            self->quit_code_ = request->code;
            // When the loop is not running yet, storing the code is enough: run_loop checks
            // quit_code_ before entering gtk_main.
            if (self->running_) gtk_main_quit();
          }
          return G_SOURCE_REMOVE;
        },
        new Request{alive_, this, code});
  }

  void post(std::function<void()> fn) override {
    // The heap copy is owned by the source: the destroy notify deletes it after its single run, or
    // when the source is removed without running.
    auto* task = new std::function<void()>(std::move(fn));
    // Default priority, below the G_PRIORITY_HIGH idle that run_loop adds, so tasks posted before
    // the loop starts run after the core's first_event.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto* task = new std::function<void()>(std::move(fn));
    // The delay is truncated to guint milliseconds and counted from this call, not from when the
    // loop starts.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  // ---- windows -------------------------------------------------------------

  std::expected<void, Error> create_window(const WindowConfig& config) override {
    // Without assets there is nothing to serve at the app origin, so no window is made.
    if (!core_.config.assets) return std::unexpected(Error{"config", "the configuration has no page assets"});
    // The context is made once and shared; a failure here, such as an unreadable certificate, is
    // passed on and no window is created.
    if (auto made = ensure_context(); !made) return made;
    // set_default_icon acts only the first time it succeeds, so later windows reuse the same
    // default icon.
    if (core_.config.default_window_icon) set_default_icon(*core_.config.default_window_icon);

    auto window = std::make_unique<Window>();
    window->label = config.label;
    // Only the window labelled "main" gets the bridge; deliver_event and on_message check this
    // flag again.
    window->bridge = config.label == main_label;
    window->backend_ = this;

    // The content manager is a construct property of the view, so the bridge scripts and handler
    // must be in place before g_object_new; the view keeps its own reference, which is why the
    // local one is dropped right after.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (window->bridge) install_bridge(content, window.get());
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                "user-content-manager", content, nullptr));
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(window->view);
    // Software rendering works everywhere, including virtual displays.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Pages cannot open windows by script on their own; window requests that do occur still reach
    // decide_policy and the "create" handler.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    if (config.background_color) {
      const auto& c = *config.background_color;
      // Each 0–255 channel becomes a 0–1 fraction. Example: r 255 gives 1.0 and a 128 gives about
      // 0.502.
      GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
      webkit_web_view_set_background_color(window->view, &rgba);
    }

    window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window->window, config.title.c_str());
    gtk_window_set_resizable(window->window, config.resizable);
    gtk_window_set_decorated(window->window, config.decorations);
    // lround rounds halves away from zero: 800.4 gives 800 and 800.5 gives 801.
    gtk_window_set_default_size(window->window, static_cast<int>(std::lround(config.width)),
                                static_cast<int>(std::lround(config.height)));
    // Hints are set only when some bound is given, so an unbounded window keeps GTK's own limits.
    if (config.min_width || config.min_height || config.max_width || config.max_height) {
      GdkGeometry hints{};
      int mask = 0;
      if (config.min_width || config.min_height) {
        // A missing side of the minimum becomes 0. Example: min_width 400 alone gives a 400×0
        // minimum.
        hints.min_width = static_cast<int>(std::lround(config.min_width.value_or(0)));
        hints.min_height = static_cast<int>(std::lround(config.min_height.value_or(0)));
        mask |= GDK_HINT_MIN_SIZE;
      }
      if (config.max_width || config.max_height) {
        // A missing side of the maximum becomes G_MAXSHORT (32767). Example: max_width 1000 alone
        // gives 1000×32767.
        hints.max_width = static_cast<int>(std::lround(config.max_width.value_or(G_MAXSHORT)));
        hints.max_height = static_cast<int>(std::lround(config.max_height.value_or(G_MAXSHORT)));
        mask |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(window->window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    // Seeds the saved size so the first configure event reports a resize only if the real size
    // differs.
    window->width = static_cast<int>(std::lround(config.width));
    window->height = static_cast<int>(std::lround(config.height));
    // Both coordinates are needed and the point must fall on a monitor; a lone x or y, or an
    // off-screen place, falls through to centring.
    if (config.x && config.y && position_on_screen(*config.x, *config.y)) {
      gtk_window_move(window->window, static_cast<int>(*config.x), static_cast<int>(*config.y));
      window->x = static_cast<int>(*config.x);
      window->y = static_cast<int>(*config.y);
    } else if (config.center || config.x || config.y) {
      // A saved place that no monitor shows any more falls back to centring.
      gtk_window_set_position(window->window, GTK_WIN_POS_CENTER);
    }
    // Maximise and full screen are requested after the placement, so the saved normal place is set
    // first.
    if (config.maximized) gtk_window_maximize(window->window);
    if (config.fullscreen) gtk_window_fullscreen(window->window);
    gtk_window_set_focus_on_map(window->window, config.focus);
    // The window holds only the view, which therefore fills its whole client area.
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

    // Signals are connected before the load starts so the first decide-policy and load-changed of
    // this page are handled.
    connect_window_signals(window.get());

    // The entry document is served at the origin's root, so the page's router sees "/" rather than
    // "/index.html" (both answer the same file).
    std::string url = config.url;
    // Example: "index.html" becomes "/index.html" and then "/"; "settings?tab=1" becomes
    // "/settings?tab=1".
    if (!url.starts_with("/")) url.insert(url.begin(), '/');
    if (url == "/index.html") url = "/";
    const std::string address = app_origin() + url;

    // The raw pointer is taken before the unique_ptr moves into the map; it stays valid because
    // the map node owns the same object.
    Window* raw = window.get();
    windows_.emplace(config.label, std::move(window));
    // Showing the window does not show its children, so the view is shown on its own; a hidden
    // window is only realised.
    gtk_widget_show(GTK_WIDGET(raw->view));
    if (config.visible) {
      gtk_widget_show(GTK_WIDGET(raw->window));
      if (config.focus) gtk_window_present(raw->window);
    } else {
      gtk_widget_realize(GTK_WIDGET(raw->window));
    }
    // The load starts last, once the window is in windows_, so the download label lookup and
    // on_destroyed can find it.
    webkit_web_view_load_uri(raw->view, address.c_str());
    return {};
  }

  // windows_ uses std::less<std::string>, so the view is copied into a string for the lookup.
  bool has_window(std::string_view label) const override { return windows_.contains(std::string(label)); }

  // Labels come back in the map's sorted order, not in order of creation.
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
  }

  // Each operation is a single GTK request; an unknown label is the only error reported.
  std::expected<void, Error> window_op(std::string_view label, WindowOp op) override {
    Window* w = find(label);
    if (!w) return std::unexpected(detail::no_window(label));
    switch (op) {
      case WindowOp::show:
        gtk_widget_show(GTK_WIDGET(w->window));
        break;
      case WindowOp::hide:
        gtk_widget_hide(GTK_WIDGET(w->window));
        break;
      case WindowOp::unminimize:
        gtk_window_deiconify(w->window);
        break;
      case WindowOp::focus:
        gtk_window_present(w->window);
        break;
      case WindowOp::minimize:
        gtk_window_iconify(w->window);
        break;
    }
    return {};
  }

  std::expected<void, Error> set_title(std::string_view label, std::string_view title) override {
    Window* w = find(label);
    if (!w) return std::unexpected(detail::no_window(label));
    // Copied so GTK gets a NUL-terminated string, which a string_view does not guarantee.
    gtk_window_set_title(w->window, std::string(title).c_str());
    return {};
  }

  // Position, size, visibility and decoration are read from GTK at the time of the call, while
  // maximized and fullscreen are those last recorded by window-state-event.
  std::expected<WindowGeometry, Error> geometry(std::string_view label) const override {
    const Window* w = find(label);
    if (!w) return std::unexpected(detail::no_window(label));
    WindowGeometry g;
    gtk_window_get_position(w->window, &g.x, &g.y);
    gtk_window_get_size(w->window, &g.width, &g.height);
    g.maximized = w->maximized;
    g.fullscreen = w->fullscreen;
    g.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
    g.decorated = gtk_window_get_decorated(w->window);
    return g;
  }

  // ---- task-bar overlay and attention ---------------------------------------

  // X11 has no task-bar overlay: the overlay is drawn into the window's own
  // icon (_NET_WM_ICON), over the default icon when there is one.
  std::expected<void, Error> set_overlay(std::string_view label, const std::optional<Icon>& overlay) override {
    Window* w = find(label);
    if (!w) return std::unexpected(detail::no_window(label));
    // Removing the window's own icon makes GTK show the default icon again.
    if (!overlay) {
      gtk_window_set_icon(w->window, nullptr);  // back to the default icon
      return {};
    }
    // With no usable default icon, the badge itself becomes the window's whole icon, at its own
    // size.
    GdkPixbuf* badge = pixbuf_from(*overlay);
    GdkPixbuf* icon = badge;
    // The default icon is used only when its byte count matches width×height×4. Example: a 16×16
    // icon needs exactly 1024 bytes.
    if (const auto& base = core_.config.default_window_icon; base && base->width && base->height &&
                                                              base->rgba.size() == std::size_t(base->width) * base->height * 4) {
      // The base is scaled to 32×32 and the badge drawn at 20×20 in its bottom-right corner,
      // starting at (12, 12). Example: a 64×64 badge is scaled by 0.3125 on both axes.
      constexpr int size = 32, badge_size = 20;
      GdkPixbuf* original = pixbuf_from(*base);
      icon = gdk_pixbuf_scale_simple(original, size, size, GDK_INTERP_BILINEAR);
      g_object_unref(original);
      const double scale_x = double(badge_size) / gdk_pixbuf_get_width(badge);
      const double scale_y = double(badge_size) / gdk_pixbuf_get_height(badge);
      // The offsets equal the destination corner, so the scaled badge starts exactly at (12, 12)
      // rather than being shifted inside the region.
      gdk_pixbuf_composite(badge, icon, size - badge_size, size - badge_size, badge_size, badge_size,
                           size - badge_size, size - badge_size, scale_x, scale_y, GDK_INTERP_BILINEAR, 255);
      g_object_unref(badge);
    }
    // gtk_window_set_icon keeps its own reference, so the local one can be dropped on the next
    // line in both cases.
    gtk_window_set_icon(w->window, icon);
    g_object_unref(icon);
    return {};
  }

  // X11 knows one kind of request, the urgency hint; it is cleared when the
  // window gets the focus.
  std::expected<void, Error> request_attention(std::string_view label, bool) override {
    Window* w = find(label);
    if (!w) return std::unexpected(detail::no_window(label));
    // The bool argument is ignored. An already active window gets no hint, and focus-in-event
    // clears the hint again.
    if (!gtk_window_is_active(w->window)) gtk_window_set_urgency_hint(w->window, TRUE);
    return {};
  }

  static GdkPixbuf* pixbuf_from(const Icon& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // The pixels are read as 8-bit RGBA with alpha, each row width×4 bytes with no padding; the
    // pixbuf keeps its own reference to the bytes, so the local one is dropped.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
  }

  // ---- events to the page --------------------------------------------------

  void deliver_event(std::string_view label, std::string_view event, const std::vector<std::uint64_t>& ids,
                     const std::string& payload_json) override {
    Window* w = find(label);
    // Events for an unknown window, or one without the bridge, are silently dropped.
    if (!w || !w->bridge) return;
    // The payload travels as a string argument and is parsed as JSON by the
    // page; nothing of it becomes script source.
    std::string detail = "{\"event\":";
    // The event name is JSON-escaped while payload_json is inserted as it is, so the caller must
    // pass valid JSON. Example: event "saved", ids {1, 2}, payload {"n":3} give
    // {"event":"saved","ids":[1,2],"payload":{"n":3}}.
    detail += nlohmann::json(std::string(event)).dump();
    detail += ",\"ids\":";
    detail += nlohmann::json(ids).dump();
    detail += ",\"payload\":";
    detail += payload_json;
    detail += "}";
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // The assembled text becomes the function's argument named detail, which the body passes on.
    g_variant_dict_insert(&args, "detail", "s", detail.c_str());
    // Runs in relay_world, not the page's own script world, and no callback is given, so its
    // result and any error are ignored.
    webkit_web_view_call_async_javascript_function(w->view, "window.__webshellEmit(detail);", -1,
                                                   g_variant_dict_end(&args), relay_world, nullptr, nullptr,
                                                   nullptr, nullptr);
  }

 private:
  Window* find(std::string_view label) const {
    auto it = windows_.find(std::string(label));
    // Returns null for an unknown label; every public method checks for that.
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // A place counts when the point 40 px right of and 10 px below it lies on any monitor. Example:
  // with one 1920×1080 monitor at (0, 0), x = 1900 gives 1940 and fails, while x = 1870 gives 1910
  // and passes.
  static bool position_on_screen(double x, double y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
      // The title-bar corner must be on a monitor for the user to grab it.
      if (x + 40 >= area.x && x + 40 < area.x + area.width && y + 10 >= area.y && y + 10 < area.y + area.height) {
        return true;
      }
    }
    return false;
  }

  void set_default_icon(const Icon& icon) {
    // A malformed icon is skipped without setting icon_set_, so a later call may still try.
    if (icon_set_ || icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
      return;
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    icon_set_ = true;
  }

  std::expected<void, Error> ensure_context() {
    if (context_) return {};
    const auto data = detail::app_data_dir(core_.config.identifier) / "webview";
    std::filesystem::path cache_base;
    // XDG_CACHE_HOME is used only when absolute; otherwise $HOME/.cache, otherwise the temporary
    // directory. Example: HOME=/home/u and identifier "org.x" give /home/u/.cache/org.x/webview.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
      cache_base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
      cache_base = std::filesystem::path(home) / ".cache";
    } else {
      cache_base = std::filesystem::temp_directory_path();
    }
    const auto cache = cache_base / core_.config.identifier / "webview";
    // The page's files are decoded while the web processes start, off this thread, which answers the
    // page's first requests.
    core_.config.assets->prefetch();
    context_ = compat::web_context_with_data(data.c_str(), cache.c_str());

    // The downloads object names a view's window by scanning windows_; a view not in the map gets
    // "".
    downloads_ = std::make_unique<Downloads>(core_, [this](WebKitWebView* view) -> std::string {
      for (const auto& [label, window] : windows_) {
        if (window->view == view) return label;
      }
      return {};
    });
    downloads_->watch(context_);

    // Every request for app_scheme in this context goes to serve; `this` is passed with no destroy
    // notify, and the destructor releases the context only after all windows.
    webkit_web_context_register_uri_scheme(
        context_, app_scheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->serve(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Marked secure and CORS-enabled so the engine treats the app origin like an HTTPS one for
    // secure-context APIs and cross-origin checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
    // Built once here and sent in every response that finish produces.
    csp_ = detail::csp_header(core_.config.csp);
    // Certificates trusted for one host each (a local test server); nothing else about TLS changes.
    for (const auto& trusted : core_.config.trusted_certificates) {
      GError* error = nullptr;
      GTlsCertificate* certificate = g_tls_certificate_new_from_file(trusted.pem_file.c_str(), &error);
      if (certificate == nullptr) {
        std::string text = "the certificate " + trusted.pem_file + " cannot be read: " +
                           (error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return std::unexpected(Error{"certificate", text});
      }
      webkit_web_context_allow_tls_certificate_for_host(context_, certificate, trusted.host.c_str());
      g_object_unref(certificate);
    }
    return {};
  }

  // Answers a request for the app origin from the assets.
  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);

    std::optional<std::string> path;
    // A path is looked up only for an exact app origin and a request path that
    // asset_path_for_request accepts; everything else gets 404.
    if (origin_of(uri) == app_origin()) path = detail::asset_path_for_request(webkit_uri_scheme_request_get_path(request));
    if (!path) {
      respond(request, 404, "text/plain; charset=utf-8", "not found");
      return;
    }
    auto asset = core_.config.assets->get(*path);
    if (!asset) {
      // Only the "not_found" code maps to 404; any other asset error becomes 500 with its message
      // as the body.
      if (asset.error().code == "not_found") {
        respond(request, 404, "text/plain; charset=utf-8", "not found");
      } else {
        respond(request, 500, "text/plain; charset=utf-8", asset.error().message);
      }
      return;
    }
    // The asset bytes move into a heap vector owned by the GBytes, which deletes it when the last
    // holder of the bytes lets go, so the body is never copied.
    auto* owned = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               owned);
    finish(request, 200, asset->mime_type, bytes);
  }

  void respond(WebKitURISchemeRequest* request, int status, const std::string& mime, const std::string& text) {
    // g_bytes_new copies the text, so the caller's string may go away right after.
    finish(request, status, mime, g_bytes_new(text.data(), text.size()));
  }

  void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, GBytes* bytes) {
    // The size is read before dropping this reference; the stream keeps its own.
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // The engine wants the bare type here; the charset goes in the header.
    const std::string bare = mime.substr(0, mime.find(';'));
    webkit_uri_scheme_response_set_content_type(response, bare.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
    // Each answer, including 404 and 500, carries the same policy, nosniff and no-cache headers.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // ---- bridge ----------------------------------------------------------------

  void install_bridge(WebKitUserContentManager* content, Window* window) {
    // The bridge script runs in the page's own world and the relay in relay_world, both at
    // document start and only in the top frame, so subframes get neither.
    WebKitUserScript* bridge =
        webkit_user_script_new(bridge_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        relay_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, relay_world,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    // The handler is connected with the Window as user data; its detail is relay_handler, so only
    // messages to that name reach on_message.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + relay_handler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                       auto* w = static_cast<Window*>(data);
                       return w->backend_->on_message(w, value, reply);
                     }),
                     window);
    // Registered in relay_world, so only scripts in that world can post to the handler; page
    // scripts go through the relay.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, relay_handler, relay_world);
  }

 public:
  gboolean on_message(Window* window, JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    // Answers synchronously on this thread; used only for the refusal, which needs no deferred
    // reply.
    auto answer_now = [&](const std::string& text) {
      JSCValue* v = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    };
    // Non-string messages are rejected as errors before any parsing.
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    GString_ text(jsc_value_to_string(value));
    auto message = parse_call_text(text.get());
    // A call needs an object with an unsigned "id" and a string "cmd". Example:
    // {"id":7,"cmd":"save","args":{}} passes; a negative or missing id is malformed.
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
        !message.contains("cmd") || !message["cmd"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    const auto id = message["id"].get<std::uint64_t>();
    // Only the top frame of the app origin has the relay; the page's address
    // is checked again here so that a foreign document that got into the
    // window is never served.
    if (!window->bridge || !is_app_uri(webkit_web_view_get_uri(window->view))) {
      nlohmann::ordered_json refusal{{"id", id}, {"ok", false}, {"value", "calls are not allowed from this page"}};
      answer_now(refusal.dump());
      return TRUE;
    }
    InvokeCall call;
    call.command = message["cmd"].get<std::string>();
    call.window_label = window->label;
    // A flag of any other type is a malformed call, never a thrown type error inside the event loop.
    if (const auto flag = message.find("bytes"); flag != message.end() && !flag->is_boolean()) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    call.bytes_payload = message.contains("bytes") && message["bytes"].get<bool>();
    if (call.bytes_payload) {
      std::vector<std::uint8_t> bytes;
      const auto& list = message["args"];
      // In bytes mode "args" must be an array of integers from 0 to 255. Example: [104,105]
      // becomes two binary bytes; [256], [-1] or a missing "args" (read as null) is malformed.
      const bool well_formed = list.is_array() && std::ranges::all_of(list, [](const nlohmann::json& b) {
        return b.is_number_unsigned() && b.get<std::uint64_t>() <= 255;
      });
      if (!well_formed) {
        webkit_script_message_reply_return_error_message(reply, "malformed call");
        return TRUE;
      }
      for (const auto& b : list) bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
      call.args = nlohmann::json::binary(std::move(bytes));
    } else {
      // Without "args" the command gets an empty object; a given value is moved out of the parsed
      // message.
      call.args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
    }
    // The context gets an extra reference that MainThreadRef adopts, as does the reply, so the
    // answer can be given later from any thread and both are released on the main thread when the
    // last copy of the responder goes.
    g_object_ref(context);
    auto held_context = std::make_shared<MainThreadRef<GObject, unref_object>>(G_OBJECT(context));
    auto held_reply = std::make_shared<MainThreadRef<WebKitScriptMessageReply, unref_reply>>(
        webkit_script_message_reply_ref(reply));
    std::weak_ptr<AppCore> weak_core = core_.weak_from_this();
    call.responder = Responder([weak_core, held_context, held_reply, id](bool ok, nlohmann::ordered_json value) {
      nlohmann::ordered_json answer{{"id", id}, {"ok", ok}, {"value", std::move(value)}};
      // The replace handler turns invalid UTF-8 into U+FFFD instead of letting dump throw.
      auto text = std::make_shared<std::string>(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      auto deliver = [held_context, held_reply, text] {
        JSCValue* v = jsc_value_new_string(JSC_CONTEXT(held_context->get()), text->c_str());
        webkit_script_message_reply_return_value(held_reply->get(), v);
        g_object_unref(v);
      };
      // Delivery always goes through the core's post onto the main loop; if the core is already
      // gone the answer is dropped.
      if (auto core = weak_core.lock()) core->backend().post(std::move(deliver));
    });
    core_.dispatch(std::move(call));
    // TRUE tells WebKit this handler took the reply, which is answered later through the
    // responder.
    return TRUE;
  }

 private:
  void connect_window_signals(Window* w) {
    // Set again so a Window coming from another path still reaches this backend from its
    // callbacks.
    w->backend_ = this;
    // The core decides: when it agrees to close, FALSE lets GTK destroy the window, which leads to
    // on_destroyed.
    g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* w = static_cast<Window*>(data);
                       // TRUE keeps the window.
                       return w->backend_->core_.window_event(w->label, WindowEventKind::close_requested) ? FALSE : TRUE;
                     }),
                     w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* w = static_cast<Window*>(data);
                       w->backend_->on_destroyed(w);
                     }),
                     w);
    g_signal_connect(w->window, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
                       auto* w = static_cast<Window*>(data);
                       w->backend_->on_configure(w);
                       return FALSE;
                     }),
                     w);
    g_signal_connect(w->window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                       auto* w = static_cast<Window*>(data);
                       // Both flags are refreshed from each state change before the core hears
                       // "resized".
                       w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                       w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                       w->backend_->core_.window_event(w->label, WindowEventKind::resized);
                       return FALSE;
                     }),
                     w);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* w = static_cast<Window*>(data);
                       // Clears the urgency hint that request_attention set, as the window now has
                       // the focus.
                       gtk_window_set_urgency_hint(w->window, FALSE);
                       w->backend_->core_.window_event(w->label, WindowEventKind::focused);
                       return FALSE;
                     }),
                     w);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* w = static_cast<Window*>(data);
                       w->backend_->core_.window_event(w->label, WindowEventKind::unfocused);
                       return FALSE;
                     }),
                     w);
    g_signal_connect(w->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                       return decide_policy(static_cast<Window*>(data), decision, type);
                     }),
                     w);
    // Returning null means no new view is ever made; the address may go to the browser once per
    // user press.
    g_signal_connect(w->view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                       auto* w = static_cast<Window*>(data);
                       WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                       if (w->may_open_outside(action)) open_externally(webkit_uri_request_get_uri(request));
                       return nullptr;
                     }),
                     w);
    // Presses reach the widget before the page sees them (the view handles
    // them after this handler), so the page's navigation that answers one
    // finds it counted.
    auto count_press = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
      ++static_cast<Window*>(data)->presses;
      return FALSE;
    };
    // The same counter serves mouse buttons and keys, so either kind of press allows one outside
    // address.
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(count_press), w);
    g_signal_connect(w->view, "key-press-event", G_CALLBACK(count_press), w);
    // TRUE suppresses the menu; FALSE shows the trimmed editing menu.
    g_signal_connect(w->view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer) -> gboolean { return keep_editing_actions(menu, hit) ? FALSE : TRUE; }),
                     w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       auto* w = static_cast<Window*>(data);
                       w->backend_->on_load_changed(w, view, event);
                     }),
                     w);
  }

  static gboolean decide_policy(Window* w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Response decisions and other types get WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // New windows never open inside the program; the browser gets the
      // address when the user clicked for it.
      webkit_policy_decision_ignore(decision);
      if (w->may_open_outside(action)) open_externally(uri);
      return TRUE;
    }
    // An app-origin or local document falls through to FALSE, the default handling, which lets it
    // load.
    if (!is_app_uri(uri) && !is_local_document(uri)) {
      // Nothing from another origin loads inside the program: the engine
      // does not say which frame a navigation is for, so a frame load is
      // treated like a followed link (the policy's frame-src normally stops
      // such frames before they get here).
      webkit_policy_decision_ignore(decision);
      if (w->may_open_outside(action)) open_externally(uri);
      return TRUE;
    }
    return FALSE;
  }

  // The view's own menu (back, forward, reload, inspect, open link…) is not
  // the program's: a right click shows nothing, except the text-editing
  // actions inside an editable field. Answers whether a menu is left to show.
  static bool keep_editing_actions(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    // Outside an editable field the answer is false, so the view shows no menu at all.
    if (!webkit_hit_test_result_context_is_editable(hit)) return false;
    // A copy is walked because webkit_context_menu_remove changes the menu's own list while the
    // loop runs.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool separator_due = false;  // a separator is kept only between two kept items
    bool any = false;
    for (GList* it = items; it; it = it->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
      if (webkit_context_menu_item_is_separator(item)) {
        // Example: [Cut, Copy, sep, Reload, sep, Paste] ends as [Cut, Copy, sep, Paste]; a leading
        // or trailing separator is never kept.
        separator_due = any;
        webkit_context_menu_remove(menu, item);
        continue;
      }
      if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
        webkit_context_menu_remove(menu, item);
        continue;
      }
      if (separator_due) {
        // The index is taken in the menu's current list, so the separator lands just before this
        // item.
        const int at = g_list_index(webkit_context_menu_get_items(menu), item);
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), at);
        separator_due = false;
      }
      any = true;
    }
    g_list_free(items);
    return any;
  }

  // Only these stock actions survive; anything else, custom items included, is removed.
  static bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        return true;
      default:
        return false;
    }
  }

  void on_load_changed(Window* w, WebKitWebView* view, WebKitLoadEvent event) {
    // Only a committed load counts; each commit resets the core's page state for this window.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    core_.page_reset(w->label);
    // Any committed document not at the app origin, about:, data: and blob: included, is replaced
    // by the entry page at "/".
    if (!is_app_uri(webkit_web_view_get_uri(view))) {
      // Only the app's own pages belong in a window (a blank or data page
      // could only come from the page itself); go back to the entry page.
      webkit_web_view_load_uri(view, (app_origin() + "/").c_str());
    }
  }

  void on_configure(Window* w) {
    // Only normal-state geometry is recorded. Example: a move from (10, 10) to (50, 10) with the
    // same size reports "moved" but not "resized".
    if (!w->maximized && !w->fullscreen) {
      int x, y, width, height;
      gtk_window_get_position(w->window, &x, &y);
      gtk_window_get_size(w->window, &width, &height);
      const bool moved = x != w->x || y != w->y;
      const bool resized = width != w->width || height != w->height;
      w->x = x;
      w->y = y;
      w->width = width;
      w->height = height;
      if (moved) core_.window_event(w->label, WindowEventKind::moved);
      if (resized) core_.window_event(w->label, WindowEventKind::resized);
    }
  }

  void on_destroyed(Window* w) {
    const std::string label = w->label;
    auto it = windows_.find(label);
    // The map entry must be this very Window; a stale destroy for a label already reused is
    // ignored.
    if (it == windows_.end() || it->second.get() != w) return;
    // The Window stays alive until this function returns, so it outlives the core's "destroyed"
    // event, while has_window already reports it gone.
    auto owned = std::move(it->second);
    windows_.erase(it);
    core_.window_event(label, WindowEventKind::destroyed);
  }

  AppCore& core_;
  std::thread::id main_thread_;
  // Keyed by label, so one label names at most one window.
  std::map<std::string, std::unique_ptr<Window>> windows_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<Downloads> downloads_;
  std::string csp_;
  // Set by the first quit; run_loop returns it.
  std::optional<int> quit_code_;
  bool running_ = false;
  // 0 means no first-event idle is pending.
  guint first_event_source_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool icon_set_ = false;
};

}  // namespace
}  // namespace webshell::gtk

namespace webshell::detail {

std::expected<std::unique_ptr<Backend>, Error> make_backend(AppCore& core) {
  // These compat settings are applied before GTK is initialised.
  gtk::compat::prefer_shared_memory_rendering();
  gtk::compat::skip_gdk_gl_probe();
  // No command-line arguments are passed to GTK; without a display no backend is made.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(Error{"gtk", "gtk could not be initialised (no display?)"});
  }
  return std::make_unique<gtk::GtkBackend>(core);
}

}  // namespace webshell::detail
