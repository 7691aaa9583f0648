// Windows with a web view each: creation from the configuration (with the
// saved state already laid over it), operations by label, the task-bar
// overlay and attention request, and the signals that report the window's
// changes to the application core.
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "gtk_backend.h"

namespace webshell::gtk {
namespace {

// Seconds from the first page's load to giving back what its start no longer needs.
constexpr guint kStartMemorySeconds = 5;

using detail::WindowOp;

// Returns true only when the point 40 px right of and 10 px below (x, y) falls inside some
// monitor's geometry. With no default display it returns false, so create_window centres the
// window instead. Example: on a single 1920x1080 monitor at 0,0, x = -30, y = 0 tests 10,10 and
// passes, while x = 1900 tests 1940, which is not below 1920, and fails.
bool position_on_screen(double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    // The title-bar corner must be on a monitor for the user to grab it.
    if (x + 40 >= area.x && x + 40 < area.x + area.width && y + 10 >= area.y &&
        y + 10 < area.y + area.height) {
      return true;
    }
  }
  return false;
}

// The icon's RGBA bytes are copied into a GBytes and wrapped as an 8-bit pixbuf with alpha and a
// row stride of width * 4. The pixbuf keeps its own reference to the bytes, so dropping ours at
// the end leaves the data alive. The caller owns the returned reference and must unref it.
GdkPixbuf* pixbuf_from(const Icon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

// The order matters. Missing assets fail before anything is made, and the first window's call
// creates the shared context, whose failure returns before any widget exists. The default icon is
// set at most once. Only the window labelled main_label gets the bridge installed in its content
// manager.
std::expected<void, Error> GtkBackend::create_window(const WindowConfig& config) {
  if (!core_.config.assets) return std::unexpected(Error{"config", "the configuration has no page assets"});
  if (auto made = ensure_context(); !made) return made;
  if (core_.config.default_window_icon) set_default_icon(*core_.config.default_window_icon);

  auto window = std::make_unique<Window>();
  window->label = config.label;
  window->bridge = config.label == main_label;
  window->backend_ = this;

  // The view takes its own reference to the content manager through the construct property, so
  // dropping ours right after leaves the view as its only holder.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (window->bridge) install_bridge(content, window.get());
  window->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);

  engine::configure_view(window->view);

  if (config.background_color) {
    const auto& c = *config.background_color;
    // The configuration's 0–255 channels are scaled to GDK's 0–1 range. For example, 255, 128, 0,
    // 255 becomes 1.0, about 0.502, 0.0, 1.0.
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(window->view, &rgba);
  }

  window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window->window, config.title.c_str());
  gtk_window_set_resizable(window->window, config.resizable);
  gtk_window_set_decorated(window->window, config.decorations);
  gtk_window_set_default_size(window->window, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  // Hints are set only when some limit is given. A missing minimum side counts as 0, and a missing
  // maximum side counts as G_MAXSHORT. So a config with only max_width = 800 caps the height at
  // 32767, which in practice leaves it unbounded.
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_width || config.min_height) {
      hints.min_width = static_cast<int>(std::lround(config.min_width.value_or(0)));
      hints.min_height = static_cast<int>(std::lround(config.min_height.value_or(0)));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      hints.max_width = static_cast<int>(std::lround(config.max_width.value_or(G_MAXSHORT)));
      hints.max_height = static_cast<int>(std::lround(config.max_height.value_or(G_MAXSHORT)));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window->window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  // These stored values are the baseline that on_configure compares against, so the first
  // configure-event reports resized only when the real size differs from the configured one.
  window->width = static_cast<int>(std::lround(config.width));
  window->height = static_cast<int>(std::lround(config.height));
  // A saved place is used only when both coordinates are present and visible on a monitor. Without
  // a place, center or a single coordinate, the window manager places the window.
  if (config.x && config.y && position_on_screen(*config.x, *config.y)) {
    gtk_window_move(window->window, static_cast<int>(*config.x), static_cast<int>(*config.y));
    window->x = static_cast<int>(*config.x);
    window->y = static_cast<int>(*config.y);
  } else if (config.center || config.x || config.y) {
    // A saved place that no monitor shows any more falls back to centring.
    gtk_window_set_position(window->window, GTK_WIN_POS_CENTER);
  }
  // Maximize and fullscreen are requested before the window is shown. The window-state-event
  // handler then records the resulting flags.
  if (config.maximized) gtk_window_maximize(window->window);
  if (config.fullscreen) gtk_window_fullscreen(window->window);
  gtk_window_set_focus_on_map(window->window, config.focus);
  window->overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(window->overlay), GTK_WIDGET(window->view));
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->overlay));

  // Signals are connected before the window is shown, so the first configure, state and load
  // events reach the handlers.
  connect_window_signals(window.get());

  // The entry document is served at the origin's root, so the page's router sees "/" rather than
  // "/index.html" (both answer the same file).
  std::string url = config.url;
  // Examples: "index.html" becomes "/index.html" and then "/"; "settings" becomes "/settings".
  if (!url.starts_with("/")) url.insert(url.begin(), '/');
  if (url == "/index.html") url = "/";
  const std::string address = app_origin() + url;

  // The map takes ownership here. Every signal handler holds this raw pointer until on_destroyed
  // removes the entry, so the pointer must be taken before the move.
  Window* raw = window.get();
  windows_.emplace(config.label, std::move(window));
  gtk_widget_show(GTK_WIDGET(raw->view));
  gtk_widget_show(GTK_WIDGET(raw->overlay));
  // A hidden window is still realized, so its windowing resources exist, and its page loads below
  // just as a visible one does.
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(raw->window));
    if (config.focus) gtk_window_present(raw->window);
  } else {
    gtk_widget_realize(GTK_WIDGET(raw->window));
  }
  webkit_web_view_load_uri(raw->view, address.c_str());
  return {};
}

bool GtkBackend::has_window(std::string_view label) const {
  return windows_.contains(std::string(label));
}

std::vector<std::string> GtkBackend::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

// An unknown label yields the no_window error. Otherwise each operation is passed straight to GTK;
// focus uses present, which also shows and raises a hidden window.
std::expected<void, Error> GtkBackend::window_op(std::string_view label, WindowOp op) {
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

std::expected<void, Error> GtkBackend::set_title(std::string_view label, std::string_view title) {
  Window* w = find(label);
  if (!w) return std::unexpected(detail::no_window(label));
  gtk_window_set_title(w->window, std::string(title).c_str());
  return {};
}

// Position and size are read live from GTK. The maximized and fullscreen flags are the ones kept
// by the window-state-event handler.
std::expected<WindowGeometry, Error> GtkBackend::geometry(std::string_view label) const {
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

// X11 has no task-bar overlay: the overlay is drawn into the window's own
// icon (_NET_WM_ICON), over the default icon when there is one.
std::expected<void, Error> GtkBackend::set_overlay(std::string_view label,
                                                   const std::optional<Icon>& overlay) {
  Window* w = find(label);
  if (!w) return std::unexpected(detail::no_window(label));
  if (!overlay) {
    // Clearing the per-window icon makes GTK fall back to the default icon that set_default_icon
    // installed.
    gtk_window_set_icon(w->window, nullptr);  // back to the default icon
    return {};
  }
  GdkPixbuf* badge = pixbuf_from(*overlay);
  // Without a usable default icon, the badge alone becomes the window icon.
  GdkPixbuf* icon = badge;
  if (const auto& base = core_.config.default_window_icon;
      base && base->width && base->height &&
      base->rgba.size() == std::size_t(base->width) * base->height * 4) {
    // The default icon is scaled to 32x32, and the badge is scaled to 20x20 and blended into its
    // bottom-right corner at offset 12,12. Example: a 64x64 badge uses a scale of 20/64 = 0.3125
    // on both axes.
    constexpr int size = 32, badge_size = 20;
    GdkPixbuf* original = pixbuf_from(*base);
    icon = gdk_pixbuf_scale_simple(original, size, size, GDK_INTERP_BILINEAR);
    g_object_unref(original);
    const double scale_x = double(badge_size) / gdk_pixbuf_get_width(badge);
    const double scale_y = double(badge_size) / gdk_pixbuf_get_height(badge);
    gdk_pixbuf_composite(badge, icon, size - badge_size, size - badge_size, badge_size, badge_size,
                         size - badge_size, size - badge_size, scale_x, scale_y, GDK_INTERP_BILINEAR, 255);
    // From here on, icon is the new composite, so the badge's own reference is dropped. In the
    // other branch, icon is the badge and is released by the unref below.
    g_object_unref(badge);
  }
  gtk_window_set_icon(w->window, icon);
  g_object_unref(icon);
  return {};
}

// X11 knows one kind of request, the urgency hint; it is cleared when the
// window gets the focus.
std::expected<void, Error> GtkBackend::request_attention(std::string_view label, bool) {
  Window* w = find(label);
  if (!w) return std::unexpected(detail::no_window(label));
  // The urgency hint is set only for an inactive window, and the focus-in handler clears it. The
  // second parameter is ignored because X11 has only this one kind of request.
  if (!gtk_window_is_active(w->window)) gtk_window_set_urgency_hint(w->window, TRUE);
  return {};
}

Window* GtkBackend::find(std::string_view label) const {
  auto it = windows_.find(std::string(label));
  return it == windows_.end() ? nullptr : it->second.get();
}

// The default icon is installed only once per backend. Icons whose byte count is not width *
// height * 4 are skipped; a 16x16 icon, for example, needs exactly 1024 bytes.
void GtkBackend::set_default_icon(const Icon& icon) {
  if (icon_set_ || icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return;
  }
  GdkPixbuf* pixbuf = pixbuf_from(icon);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  icon_set_ = true;
}

// Each handler receives the Window pointer as its data. The unary + turns each captureless lambda
// into a plain function pointer that G_CALLBACK accepts.
void GtkBackend::connect_window_signals(Window* w) {
  w->backend_ = this;
  g_signal_connect(
      w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        // When the core agrees to close, FALSE lets GTK destroy the window. That destruction emits
        // destroy, which reaches on_destroyed and removes the entry.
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
                     // These flags make on_configure skip recording geometry while maximized or
                     // fullscreen, and they feed geometry(). A state change is reported to the
                     // core as resized.
                     w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                     w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                     w->backend_->core_.window_event(w->label, WindowEventKind::resized);
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->window, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     // Focus clears any urgency hint left by request_attention.
                     gtk_window_set_urgency_hint(w->window, FALSE);
                     w->backend_->core_.window_event(w->label, WindowEventKind::focused);
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->window, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     w->backend_->core_.window_event(w->label, WindowEventKind::unfocused);
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     return decide_policy(static_cast<Window*>(data), decision, type);
                   }),
                   w);
  // This handler never creates a new view; it always returns nullptr. A page document opened in a
  // new window is handed to downloads when they exist. Any other address is opened outside only if
  // the window allows it for that action.
  g_signal_connect(
      w->view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        auto* w = static_cast<Window*>(data);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_page_document(w, uri)) {
          if (w->backend_->downloads_) w->backend_->downloads_->save_opened(w->view, uri);
          return nullptr;
        }
        if (w->may_open_outside(action)) open_externally(uri);
        return nullptr;
      }),
      w);
  // Presses reach the widget before the page sees them (the view handles
  // them after this handler), so the page's navigation that answers one
  // finds it counted.
  auto count_press = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    auto* w = static_cast<Window*>(data);
    ++w->presses;
    w->last_press_us = g_get_monotonic_time();
    return FALSE;
  };
  // Pointer and key presses share one counter and timestamp. Returning FALSE passes each event on
  // to the view.
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(count_press), w);
  g_signal_connect(w->view, "key-press-event", G_CALLBACK(count_press), w);
  // When keep_editing_actions returns true, FALSE lets the trimmed menu show; otherwise TRUE
  // suppresses the menu.
  g_signal_connect(
      w->view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                     gpointer) -> gboolean { return keep_editing_actions(menu, hit) ? FALSE : TRUE; }),
      w);
  g_signal_connect(w->view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     return answer_permission(w, request, w->backend_->core_.config);
                   }),
                   w);
  // Every change of the view's address goes through leave_capture_devices with the configuration.
  g_signal_connect(w->view, "notify::uri", G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     leave_capture_devices(w, w->backend_->core_.config);
                   }),
                   w);

  g_signal_connect(w->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     w->backend_->on_load_changed(w, view, event);
                   }),
                   w);
}

void GtkBackend::on_load_changed(Window* w, WebKitWebView* view, WebKitLoadEvent event) {
  // std::exchange sets the flag and returns its old value. So only the first finished load across
  // all windows schedules the memory give-back.
  if (event == WEBKIT_LOAD_FINISHED && !std::exchange(start_memory_timer_, true)) {
    // The first page's start (its scripts, the session, the first screens) takes a few seconds after
    // its document has loaded; what it left behind is given back once that has passed.
    struct Later {
      // The weak pointer to alive_ lets the timer skip the call when the backend is already gone
      // by the time it fires.
      std::weak_ptr<bool> alive;
      GtkBackend* backend;
    };
    // This is a one-shot, low-priority timeout. Returning G_SOURCE_REMOVE ends it, and the destroy
    // notify then frees the Later.
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, kStartMemorySeconds,
        [](gpointer p) -> gboolean {
          auto* later = static_cast<Later*>(p);
          if (!later->alive.expired()) later->backend->give_back_start_memory();
          return G_SOURCE_REMOVE;
        },
        new Later{alive_, this}, [](gpointer p) { delete static_cast<Later*>(p); });
  }
  // Only a committed load resets the core's page state for this label and checks the address that
  // was committed.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  core_.page_reset(w->label);
  if (!is_app_uri(webkit_web_view_get_uri(view))) {
    // Only the app's own pages belong in a window (a blank or data page
    // could only come from the page itself); go back to the entry page.
    webkit_web_view_load_uri(view, (app_origin() + "/").c_str());
  }
}

// While maximized or fullscreen, the stored x, y, width and height keep the normal-state geometry.
// Events fire only on real change: a drag that keeps the size emits moved alone.
void GtkBackend::on_configure(Window* w) {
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

// Pointer identity is checked so a stale window can never erase a newer entry with the same label.
// The label is copied first, and owned keeps the Window alive until the destroyed event has been
// sent.
void GtkBackend::on_destroyed(Window* w) {
  const std::string label = w->label;
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.get() != w) return;
  auto owned = std::move(it->second);
  windows_.erase(it);
  core_.window_event(label, WindowEventKind::destroyed);
}

}  // namespace webshell::gtk
