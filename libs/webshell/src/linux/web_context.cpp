// The web context that every window's view shares, made with the first
// window: the profile's data and cache folders, downloads, the app origin's
// scheme and the certificates trusted for single hosts.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../app_data.h"
#include "compat.h"
#include "gtk_backend.h"

namespace webshell::gtk {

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
  // The page's files are decoded while the web processes start, off this thread, which answers the
  // page's first requests.
  core_.config.assets->prefetch();
  context_ = compat::web_context_with_data(data.c_str(), cache.c_str());

  downloads_ = std::make_unique<Downloads>(core_, [this](WebKitWebView* view) -> std::string {
    for (const auto& [label, window] : windows_) {
      if (window->view == view) return label;
    }
    return {};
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

}  // namespace webshell::gtk
