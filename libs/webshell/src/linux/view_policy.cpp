// What a window's web view may do: only the app origin (and documents the
// page makes itself) loads inside; outside addresses go to the desktop's
// browser, once per user action; new windows never open (a document the
// page made itself and asks to open is saved instead, through the save
// dialog, which a download gets only once per user action); the view's own
// context menu keeps only the editing actions of a field; the microphone
// and camera are the main window's page's only under the configured paths.
#include <string_view>

#include "compat.h"
#include "../page_rules.h"
#include "gtk_backend.h"

namespace webshell::gtk {
namespace {

// Documents made by the page itself rather than fetched from elsewhere.
bool is_local_document(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u.starts_with("about:") || u.starts_with("data:") || u.starts_with("blob:");
}

bool is_editing_action(WebKitContextMenuAction action) {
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

}  // namespace

bool is_page_document(Window* w, const char* uri) {
  if (!uri || !is_app_uri(webkit_web_view_get_uri(w->view))) return false;
  const std::string_view u(uri);
  if (u.starts_with("data:")) return true;
  // "blob:" followed by the address of the page that made the object.
  return u.starts_with("blob:") && is_app_uri(uri + 5);
}

void open_externally(const char* uri) {
  if (!uri) return;
  GString_ scheme(g_uri_parse_scheme(uri));
  if (!scheme) return;
  const std::string_view s(scheme.get());
  if (s != "http" && s != "https" && s != "mailto") return;
  GError* error = nullptr;
  GAppLaunchContext* context = compat::external_launch_context();
  if (!g_app_info_launch_default_for_uri(uri, context, &error)) {
    g_warning("cannot open %s: %s", uri, error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
  g_object_unref(context);
}

gboolean decide_policy(Window* w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (is_page_document(w, uri)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // New windows never open inside the program; the browser gets the
    // address when the user clicked for it.
    webkit_policy_decision_ignore(decision);
    if (w->may_open_outside(action)) open_externally(uri);
    return TRUE;
  }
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

namespace {

// Stops the view's microphone and camera, which also makes the engine forget what the page of the
// view was allowed (it would otherwise reuse a grant for the same document without asking the shell
// again). The engine ignores it once it has reported that the page itself stopped its devices.
void forget_capture_answers(WebKitWebView* view) {
  webkit_web_view_set_microphone_capture_state(view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
  webkit_web_view_set_camera_capture_state(view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
}

bool under_voice_path(const char* uri, const Config& config) {
  return uri && detail::may_use_capture_devices(detail::DeviceAsk::microphone, uri, app_origin(), config.voice_paths);
}

}  // namespace

gboolean answer_permission(Window* w, WebKitPermissionRequest* request, const Config& config) {
  detail::DeviceAsk ask;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) {
      ask = detail::DeviceAsk::screen;
    } else if (webkit_user_media_permission_is_for_audio_device(media) &&
               !webkit_user_media_permission_is_for_video_device(media)) {
      ask = detail::DeviceAsk::microphone;
    } else {
      ask = detail::DeviceAsk::microphone_or_camera;
    }
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    ask = detail::DeviceAsk::device_list;
  } else {
    return FALSE;
  }
  // Only the window whose page is the program's own; its address is read at the moment of the request.
  const char* uri = webkit_web_view_get_uri(w->view);
  bool allow = w->bridge && uri && detail::may_use_capture_devices(ask, uri, app_origin(), config.capture_paths);
  // A voice note: the microphone alone, on a chat's screen, right after the user pressed its button.
  const bool voice_path = w->bridge && under_voice_path(uri, config);
  if (!allow && voice_path && ask == detail::DeviceAsk::microphone)
    allow = w->may_record_voice(g_get_monotonic_time());
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void leave_capture_devices(Window* w, const Config& config) {
  // A press made before the page moved was not made on its new screen: no voice note comes of it.
  w->presses_at_last_voice = w->presses;
  const char* uri = webkit_web_view_get_uri(w->view);
  if (uri && detail::may_use_capture_devices(detail::DeviceAsk::microphone_or_camera, uri, app_origin(),
                                             config.capture_paths))
    return;
  // Stopping the devices also makes the engine forget the page's earlier grant, which it would
  // otherwise reuse for the same document without asking again. A voice note's grant ends with any
  // change of route, to another chat's too.
  forget_capture_answers(w->view);
}

// The view's own menu (back, forward, reload, inspect, open link…) is not
// the program's: a right click shows nothing, except the text-editing
// actions inside an editable field. Answers whether a menu is left to show.
bool keep_editing_actions(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return false;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool separator_due = false;  // a separator is kept only between two kept items
  bool any = false;
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      separator_due = any;
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (separator_due) {
      const int at = g_list_index(webkit_context_menu_get_items(menu), item);
      webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), at);
      separator_due = false;
    }
    any = true;
  }
  g_list_free(items);
  return any;
}

}  // namespace webshell::gtk
