// Which addresses the updater fetches, on every platform.
#include "update/http.h"

namespace vesket::desktop::update {

bool loopback_http(const std::string& url) {
  for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                             "http://[::1]:", "http://[::1]/"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

bool allowed_url(const std::string& url) { return url.starts_with("https://") || loopback_http(url); }

}  // namespace vesket::desktop::update
