#pragma once
// The GTK3 + WebKitGTK 4.1 backend, shared between its files:
//   main_loop.cpp       the backend's life, the GLib main loop and posting to it
//   window.cpp          windows with a web view each: creation, operations, signals
//   view_policy.cpp     what a view may load or open, and its context menu
//   web_context.cpp     the web context all views share: profile folders, downloads, trusted certificates
//   engine.h            the engine's start as the shell wants it (also used by bench/startup_floor.cpp)
//   scheme_handler.cpp  the app origin (webshell://localhost), served from the configuration's assets
//   bridge.cpp          the page's calls into the shell (window "main" only) and events back to it
//   notice.cpp          a notice bar drawn over a window's page

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../app_core.h"
#include "../backend.h"
#include "downloads.h"

namespace webshell::gtk {

// The one window whose page may call the shell.
inline constexpr std::string_view main_label = "main";

// Owned GLib strings.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

// ---- the app origin (scheme_handler.cpp) -----------------------------------

// "scheme://host[:port]" of a URI, lower-case, or "" when it has none.
[[nodiscard]] std::string origin_of(const char* uri);
// "webshell://localhost".
[[nodiscard]] std::string app_origin();
[[nodiscard]] bool is_app_uri(const char* uri);

// Answers the app origin's requests from the configuration's assets, each
// response with the content security policy.
class SchemeHandler {
 public:
  explicit SchemeHandler(const Config& config);
  SchemeHandler(const SchemeHandler&) = delete;
  SchemeHandler& operator=(const SchemeHandler&) = delete;

  // Registers the scheme, secure and CORS-enabled, with the context; this
  // handler must outlive the context.
  void register_with(WebKitWebContext* context);

 private:
  void serve(WebKitURISchemeRequest* request);
  void respond(WebKitURISchemeRequest* request, int status, const std::string& mime, const std::string& text);
  void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, GBytes* bytes);

  const Config& config_;
  std::string csp_;
};

// ---- windows (window.cpp) --------------------------------------------------

class GtkBackend;

struct Window {
  ~Window();

  GtkBackend* backend_ = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  // The view fills the overlay; a notice's bar floats over the view's top edge, so that showing or
  // hiding it never changes the page's size.
  GtkOverlay* overlay = nullptr;
  WebKitWebView* view = nullptr;
  // The notice bar, made when the first notice is shown, its lines of text (a label each), and the
  // timer that hides it.
  GtkWidget* notice = nullptr;
  GtkBox* notice_lines = nullptr;
  guint notice_timer = 0;
  bool bridge = false;  // the page of this window may call the shell
  // Size and place to return to from maximised or full screen.
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
  bool fullscreen = false;
  // Mouse button and key presses in the view, counted, and the count at the
  // last address handed to the browser: one outside address per user action.
  std::uint64_t presses = 0;
  std::uint64_t presses_at_last_outside = 0;
  // When the last press came (g_get_monotonic_time, µs), and the count at the last microphone grant for
  // a voice note or the last change of the page's address: one grant per press, only moments after it
  // and on the screen where it was made.
  std::int64_t last_press_us = 0;
  std::uint64_t presses_at_last_voice = 0;

  // Whether a navigation to an outside address may go to the browser: only
  // when the page acts on a user's click or key press (not a script on its
  // own, nor a timer), and only once per press.
  bool may_open_outside(WebKitNavigationAction* action) {
    if (!webkit_navigation_action_is_user_gesture(action) || presses == presses_at_last_outside) return false;
    presses_at_last_outside = presses;
    return true;
  }

  // Whether a request for the microphone alone answers a press the user just made: a press not used by
  // an earlier grant, made within the last few seconds (the page asks as soon as its button is pressed).
  bool may_record_voice(std::int64_t now_us) {
    constexpr std::int64_t kPressLifetimeUs = 15'000'000;
    if (presses == presses_at_last_voice || now_us - last_press_us > kPressLifetimeUs) return false;
    presses_at_last_voice = presses;
    return true;
  }

  // Whether a download of the page (a document it made and opens, or one a link with "download"
  // starts) may ask the user where to save it: only after a click or key press, and once per press,
  // like an outside address; the same press cannot do both. The page may act when the press's gesture
  // has lapsed (it fetches the file first), so the count of presses alone decides.
  bool may_save_download() {
    if (presses == presses_at_last_outside) return false;
    presses_at_last_outside = presses;
    return true;
  }
};

// ---- what a view may do (view_policy.cpp) ---------------------------------

// Hands a foreign URL to the desktop's browser. Only web and mail links
// leave the program; anything else (file:, custom schemes) is dropped.
// Callers make sure the user asked for it (Window::may_open_outside).
void open_externally(const char* uri);
// Whether a new window's address is a document the window's page made itself
// (a "blob:" object of the app origin, or a "data:" address, asked for by an
// app page). Such a document is saved through the download path rather than
// shown: a new window of it would be an engine window outside the program's
// rules, and a document of the page's own origin (HTML, SVG) would run with
// the page's rights.
[[nodiscard]] bool is_page_document(Window* w, const char* uri);
// The view's "decide-policy" handler: TRUE when it decided (refused) the
// navigation, FALSE to leave it to the engine.
gboolean decide_policy(Window* w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
// The view's "permission-request" handler for the capture devices: grants or denies a request for the
// microphone, the camera or the names of the devices by `may_use_capture_devices` (page_rules.h) and
// answers TRUE; any other request is left to the engine (FALSE), which denies it.
gboolean answer_permission(Window* w, WebKitPermissionRequest* request, const Config& config);
// The view's "notify::uri" handler: when the main frame's address leaves the paths where capture is
// allowed, the view's microphone and camera are stopped, and the engine forgets what it was allowed;
// presses made before the move grant no voice note.
void leave_capture_devices(Window* w, const Config& config);
// Leaves only the text-editing actions of an editable field in the view's
// context menu; answers whether a menu is left to show.
bool keep_editing_actions(WebKitContextMenu* menu, WebKitHitTestResult* hit);

// ---- the bridge (bridge.cpp) -----------------------------------------------

// Adds the bridge and its relay to the content manager of the window's view;
// the relay's calls are checked and handed to the application core.
void install_bridge(WebKitUserContentManager* content, Window* window);

// ---- the backend -----------------------------------------------------------

class GtkBackend final : public detail::Backend {
 public:
  explicit GtkBackend(detail::AppCore& core);
  ~GtkBackend() override;

  [[nodiscard]] detail::AppCore& core() const { return core_; }

  // The loop (main_loop.cpp).
  int run_loop() override;
  void quit(int code) override;
  void post(std::function<void()> fn) override;
  void post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool on_main_thread() const override;

  // Windows (window.cpp).
  std::expected<void, Error> create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  std::expected<void, Error> window_op(std::string_view label, detail::WindowOp op) override;
  std::expected<void, Error> set_title(std::string_view label, std::string_view title) override;
  std::expected<WindowGeometry, Error> geometry(std::string_view label) const override;
  std::expected<void, Error> set_overlay(std::string_view label, const std::optional<Icon>& overlay) override;
  std::expected<void, Error> request_attention(std::string_view label, bool critical) override;

  // Notices (notice.cpp).
  std::expected<void, Error> show_notice(std::string_view label, const WindowNotice& notice) override;

  // Events to the page (bridge.cpp).
  void deliver_event(std::string_view label, std::string_view event, const std::vector<std::uint64_t>& ids,
                     const std::string& payload_json) override;

 private:
  // window.cpp
  Window* find(std::string_view label) const;
  void set_default_icon(const Icon& icon);
  void connect_window_signals(Window* w);
  void on_load_changed(Window* w, WebKitWebView* view, WebKitLoadEvent event);
  // web_context.cpp: once, a while after the first page has loaded.
  void give_back_start_memory();
  void on_configure(Window* w);
  void on_destroyed(Window* w);
  // web_context.cpp
  std::expected<void, Error> ensure_context();

  detail::AppCore& core_;
  std::thread::id main_thread_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<SchemeHandler> scheme_;
  std::unique_ptr<Downloads> downloads_;
  std::optional<int> quit_code_;
  bool running_ = false;
  guint first_event_source_ = 0;
  bool start_memory_timer_ = false;  // give_back_start_memory is scheduled (once per run)
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool icon_set_ = false;
};

}  // namespace webshell::gtk
