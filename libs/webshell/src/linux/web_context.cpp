// The web context that every window's view shares, made with the first
// window: the profile's data and cache folders, downloads, the app origin's
// scheme and the certificates trusted for single hosts.
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../app_data.h"
#include "webshell/private_files.h"
#include "compat.h"
#include "gtk_backend.h"

namespace webshell::gtk {
namespace {

// The network process holds the connections to the server (TLS, the socket) and the caches in front of
// the disk cache. Left alone it keeps what it once needed until the whole system runs short; with a
// limit of 48 MiB it gives back what it can spare (unused heap, caches) at each measurement, 5 s apart,
// once above a third of that (urgently above half). It is never killed for its size. (The same
// settings on the web process changed nothing measurable, so the page's process keeps the engine's.)
WebKitMemoryPressureSettings* network_memory_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, 48);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 5);
  return settings;
}

}  // namespace

std::expected<void, Error> GtkBackend::ensure_context() {
  if (context_) return {};
  const auto data = detail::app_data_dir(core_.config.identifier) / "webview";
  std::filesystem::path cache_base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    cache_base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    cache_base = std::filesystem::path(home) / ".cache";
  } else {
    cache_base = std::filesystem::temp_directory_path();
  }
  const auto cache = cache_base / core_.config.identifier / "webview";
  // The profile (the page's storage, cookies, caches) is the user's alone, as is the data folder that
  // holds it; folders an older run made with wider permissions are tightened. The engine makes what
  // fails here itself.
  (void)make_private_folder(data);
  (void)make_private_folder(cache);
  tighten_private(data.parent_path());
  tighten_private(cache.parent_path());
  // The page's files are decoded while the web processes start, off this thread, which answers the
  // page's first requests.
  core_.config.assets->prefetch();
  {
    // Applies to the network process started next, so it is set before the context makes one.
    WebKitMemoryPressureSettings* network = network_memory_settings();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_website_data_manager_set_memory_pressure_settings(network);
    G_GNUC_END_IGNORE_DEPRECATIONS
    webkit_memory_pressure_settings_free(network);
  }
  context_ = compat::web_context_with_data(data.c_str(), cache.c_str());

  downloads_ = std::make_unique<Downloads>(
      core_,
      [this](WebKitWebView* view) -> std::string {
        for (const auto& [label, window] : windows_) {
          if (window->view == view) return label;
        }
        return {};
      },
      [this](WebKitWebView* view) {
        for (const auto& [label, window] : windows_) {
          if (window->view == view) return window->may_save_download();
        }
        return false;
      });
  downloads_->watch(context_);

  scheme_ = std::make_unique<SchemeHandler>(core_.config);
  scheme_->register_with(context_);
  // Certificates trusted for one host each (a local test server); nothing else about TLS changes.
  for (const auto& trusted : core_.config.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(trusted.pem_file.c_str(), &error);
    if (certificate == nullptr) {
      std::string text = "the certificate " + trusted.pem_file +
                         " cannot be read: " + (error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return std::unexpected(Error{"certificate", text});
    }
    webkit_web_context_allow_tls_certificate_for_host(context_, certificate, trusted.host.c_str());
    g_object_unref(certificate);
  }
  return {};
}

void GtkBackend::give_back_start_memory() {
  // The page's files decoded ahead of its start and never asked for (the screens it has not opened
  // yet: a later request decodes its file), then the free memory the start's work left in this
  // process's heaps (the decoded files handed to the engine, the devices' opening, the first calls'
  // answers): without a trim it stays with the process until the heap's top is free.
  core_.config.assets->release_prefetched();
  malloc_trim(0);
}

}  // namespace webshell::gtk
