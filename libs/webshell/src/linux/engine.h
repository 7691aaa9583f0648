#pragma once

// How the shell starts the web engine, apart from the shell's own features: the variables set before
// GTK starts, the app scheme's registration and the settings of every view. The shell's backend uses
// these, and so does the start-up floor benchmark (bench/startup_floor.cpp), which has to start the
// engine exactly as the shell does to show what the engine alone costs. Header only, so the benchmark
// links GTK and WebKit and nothing of the shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "compat.h"

namespace webshell::gtk::engine {

// Before gtk_init: rendering, GL probing (here and by the engine in this process) and the script engine's compilers and heap as the shell wants them
// (compat.h says why). The web processes inherit the variables.
inline void prepare_process() {
  compat::prefer_shared_memory_rendering();
  compat::skip_gdk_gl_probe();
  compat::skip_egl_here();
  compat::compile_only_hot_script();
  compat::few_engine_threads();
  compat::small_script_heap();
}

// Registers `scheme` with the context, secure and CORS-enabled, answered by `serve`.
inline void register_app_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback serve,
                                gpointer data) {
  webkit_web_context_register_uri_scheme(context, scheme, serve, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

// Turns on one of the engine's features by its identifier, where this build of the engine has it.
inline void enable_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

// The settings of every view.
inline void configure_view(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Software rendering works everywhere, including virtual displays.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A page's window.open always reaches the shell's "create" handler, which opens no window: it saves a
  // document the page made itself (the page opens one after fetching it, when the click's gesture has
  // lapsed; the save dialog still needs a press since the last one) and hands an outside address to
  // the browser only for a user's click or key press.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Calls: capture streams and peer connections, where this build of the engine has them (a build
  // without them lacks the property, or keeps the page's objects undefined). Whether the page may use
  // the microphone and camera is still the shell's answer to each request (view_policy.cpp).
  GObjectClass* klass = G_OBJECT_GET_CLASS(settings);
  for (const char* name : {"enable-media-stream", "enable-webrtc"}) {
    if (g_object_class_find_property(klass, name)) g_object_set(settings, name, TRUE, nullptr);
  }
  // Voice notes: the page records the microphone with the media recorder, which this engine keeps
  // off unless asked.
  enable_feature(settings, "MediaRecorder");
  // Tests on machines without a microphone or camera ask the engine for its fake ones.
  const char* mock = g_getenv("WEBSHELL_MOCK_CAPTURE_DEVICES");
  if (mock && g_strcmp0(mock, "1") == 0 && g_object_class_find_property(klass, "enable-mock-capture-devices"))
    g_object_set(settings, "enable-mock-capture-devices", TRUE, nullptr);
}

}  // namespace webshell::gtk::engine
