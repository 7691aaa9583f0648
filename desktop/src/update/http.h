#pragma once
// One HTTP GET into memory (libcurl, loaded on first use; the Windows build has no client yet, see http_windows.cpp), with a cap on the body's size: an announced length beyond the cap
// is refused before the transfer starts, and the transfer stops as soon as the body outgrows it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vesket::desktop::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

enum class HttpFailure { transport, too_large };

struct HttpError {
  HttpFailure kind = HttpFailure::transport;
  std::string text;
};

// Only https addresses are fetched, and plain http to the loopback interface (for local servers);
// redirects follow the same rule.
[[nodiscard]] bool allowed_url(const std::string& url);
// Plain http to the loopback interface (127.0.0.1, localhost, [::1]).
[[nodiscard]] bool loopback_http(const std::string& url);

[[nodiscard]] std::expected<HttpResponse, HttpError> http_get(const std::string& url, const Headers& headers,
                                                              std::size_t max_body);

}  // namespace vesket::desktop::update
