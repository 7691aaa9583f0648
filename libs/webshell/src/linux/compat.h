#pragma once

// WebKitGTK version differences in one place.

#include <webkit2/webkit2.h>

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

// The shell renders without hardware acceleration, so WebKitGTK's DMA-BUF renderer (GPU buffers shared
// with the web process) brings nothing, yet probing for it initialises EGL in this process, which costs
// about 300 ms of start-up on a machine without a GPU. Turned off unless the user set the variable.
// Remove when hardware acceleration is turned on.
inline void prefer_shared_memory_rendering() { g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE); }

}  // namespace webshell::gtk::compat
