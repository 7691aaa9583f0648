// The Windows build has no HTTP client for the updater yet: its updates come through the Windows
// installer (docs/windows.md), not by replacing the running executable. A check answers a clear
// transport error instead of reaching the network.
#include "update/http.h"

namespace vesket::desktop::update {

std::expected<HttpResponse, HttpError> http_get(const std::string& url, const Headers&, std::size_t) {
  return std::unexpected(
      HttpError{HttpFailure::transport, "request to " + url + " failed: this Windows build cannot fetch updates"});
}

}  // namespace vesket::desktop::update
