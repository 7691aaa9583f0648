#pragma once

// WebKitGTK version differences in one place.

#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace webshell::gtk::compat {

// WebKitGTK 2.40 deprecated the data-folder properties of the website data
// manager in favour of a network session (only in the 6.0 API); the 4.1 API
// still needs them to keep a persistent profile. Remove when moving to the
// 6.0 API.
inline WebKitWebContext* web_context_with_data(const char* data_dir, const char* cache_dir) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(manager);
  return context;
}

// Variables the shell sets for itself and its web processes, never for the programs it starts (a
// browser for a link): those get the environment the user gave.
inline std::vector<const char*>& variables_set_here() {
  static std::vector<const char*> names;
  return names;
}

inline void set_default(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) return;  // the user's choice stands
  g_setenv(name, value, TRUE);
  variables_set_here().push_back(name);
}

// The shell renders without hardware acceleration, so WebKitGTK's DMA-BUF renderer (GPU buffers shared
// with the web process) brings nothing, yet probing for it initialises EGL in this process, which costs
// about 300 ms of start-up on a machine without a GPU. Turned off unless the user set the variable.
// Remove when hardware acceleration is turned on.
inline void prefer_shared_memory_rendering() { set_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1"); }

// The script engine compiles a function to machine code once it has run some dozens of times, and
// optimises it soon after. A page's start runs most of its code a few dozen to a few hundred times and
// then never again, so the defaults compile much of it for nothing: measured with this page, the
// compiled code and its profiling data keep 12-14 MiB in an idle web process, and the start costs 20 %
// more processor time. With both thresholds a hundred times higher, start-up code stays interpreted
// while loops that do real work still reach the compilers within milliseconds: a chat export's parser
// runs as fast, a cipher over 5 MB 0.1 s slower the first time and then as fast
// (tests/e2e/bench-script-work.mjs). The engine reads its options from these variables.
inline void compile_only_hot_script() {
  set_default("JSC_thresholdForJITAfterWarmUp", "50000");
  set_default("JSC_thresholdForOptimizeAfterWarmUp", "100000");
  set_default("JSC_thresholdForOptimizeAfterLongWarmUp", "100000");
}

// The script engine starts a marking helper for every processor core but one, and three compiler
// threads, on its first collection and its first compile. Each keeps its stack and its share of the
// engine's allocator until it has been idle for ten seconds; on an eight-core machine that was about
// 2-3 MiB of an idle web process, and the helpers' wait for work cost more processor time at start
// than their help saved. This page's heap is tens of megabytes and the engine compiles only hot code
// (above): with one helper and one compiler thread, collections and compiles still run off the page's
// thread, and a chat export's parser and the cipher run as fast as with seven helpers and three
// compiler threads (tests/e2e/bench-script-work.mjs, with only these two variables set back).
inline void few_engine_threads() {
  set_default("JSC_numberOfGCMarkers", "2");
  set_default("JSC_maxNumberOfWorklistThreads", "1");
}

// The script engine lets its heap grow to 32 MB before its first collection, and after each one to
// twice what survived or 32 MB, whichever is more. This page keeps 12-15 MB alive, so a start's garbage
// (the first screen's rendering, the send-token arithmetic) piled up to that size before it was
// collected, and the pages it had touched stayed with the web process: measured with this page, an idle
// signed-in web process held about 3 MiB more with the engine's 32 MB than with 8 MB. The heaviest
// script work runs as fast with 8 MB (tests/e2e/bench-script-work.mjs): a larger live heap still
// doubles before its next collection.
inline void small_script_heap() { set_default("JSC_largeHeapSize", "8388608"); }

// GDK's X11 backend probes GLX when it opens the display, to choose visuals for GL drawing; on a
// machine without a GPU that loads the software rasteriser and its compiler (well over 100 MB of
// libraries to map and relocate) before the first window exists, and the web process probes again.
// Nothing draws with GDK's GL here (the web view renders without hardware acceleration), so the probe
// is turned off unless the user set the variable. Must run before gtk_init. Remove when hardware
// acceleration is turned on.
inline void skip_gdk_gl_probe() { set_default("GDK_GL", "disable"); }

// This process only shows the frames the web process draws (in shared memory, above) and draws
// nothing with GL itself (GDK's GL is off, above), yet WebKit opens an EGL display here as it starts
// the web process. On a machine without a GPU that loads the software rasteriser and its compiler
// (well over 100 MB of libraries to map and relocate): about a second of processor time and 10 MiB of
// this process's memory, before the page can draw. EGL's dispatch library reads the drivers it may use
// once, at its first call, from __EGL_VENDOR_LIBRARY_FILENAMES when that is set; so this process makes
// that first call with the variable naming no driver, then takes the variable away again before any
// other process starts: the web process, which does draw with EGL, finds the system's drivers as
// always. Only while both of the above hold and the user has not set the variable. Must run before
// gtk_init. Remove when hardware acceleration is turned on.
inline void skip_egl_here() {
  if (g_strcmp0(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1") != 0 || g_strcmp0(g_getenv("GDK_GL"), "disable") != 0)
    return;
  if (g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") != nullptr) return;
  // The engine's library links the dispatch library, so this only finds it.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (egl == nullptr) return;
  using QueryString = const char* (*)(void*, int);
  auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"));
  if (query != nullptr) {
    g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", TRUE);
    constexpr int extensions = 0x3055;  // EGL_EXTENSIONS, asked of no display: the client's own list
    query(nullptr, extensions);
    g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  }
  dlclose(egl);
}

// A launch context for programs started on the user's behalf, without the variables set above.
inline GAppLaunchContext* external_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const char* name : variables_set_here()) g_app_launch_context_unsetenv(context, name);
  return context;
}

}  // namespace webshell::gtk::compat
