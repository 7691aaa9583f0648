// The app origin, webshell://localhost: its requests are answered from the
// configuration's assets, every response with the content security policy.
#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <vector>

#include "../page_rules.h"
#include "engine.h"
#include "gtk_backend.h"
#include "scripts.h"

namespace webshell::gtk {

std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  const char* host = g_uri_get_host(parsed);
  if (host && *host) {
    origin += "://";
    origin += host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  for (auto& c : origin) c = static_cast<char>(g_ascii_tolower(c));
  return origin;
}

std::string app_origin() {
  return std::string(app_scheme) + "://" + app_host;
}

// An exact match: the same scheme and host with any explicit port give a different origin and so
// are not app URIs.
bool is_app_uri(const char* uri) {
  return origin_of(uri) == app_origin();
}

// The policy header is built once here and sent with every response. `config_` is kept by
// reference, so the configuration must outlive the handler.
SchemeHandler::SchemeHandler(const Config& config) : config_(config), csp_(detail::csp_header(config.csp)) {}

void SchemeHandler::register_with(WebKitWebContext* context) {
  engine::register_app_scheme(
      context, app_scheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        // `self` is the handler passed as user data below.
        static_cast<SchemeHandler*>(self)->serve(request);
      },
      this);
}

// Answers a request for the app origin from the assets.
void SchemeHandler::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);

  std::optional<std::string> path;
  // Only requests of the app origin are mapped to an asset path; a path the mapping refuses also
  // ends in the 404 below.
  if (origin_of(uri) == app_origin())
    path = detail::asset_path_for_request(webkit_uri_scheme_request_get_path(request));
  if (!path) {
    respond(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  auto asset = config_.assets->get(*path);
  if (!asset) {
    // Only the assets' "not_found" code becomes 404; any other failure is a 500 whose body is the
    // error's message.
    if (asset.error().code == "not_found") {
      respond(request, 404, "text/plain; charset=utf-8", "not found");
    } else {
      respond(request, 500, "text/plain; charset=utf-8", asset.error().message);
    }
    return;
  }
  // The asset's bytes move into a heap vector that the GBytes wraps without copying; the vector is
  // deleted when the last reference, held by the stream, goes.
  auto* owned = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      owned);
  finish(request, 200, asset->mime_type, bytes);
}

void SchemeHandler::respond(WebKitURISchemeRequest* request, int status, const std::string& mime,
                            const std::string& text) {
  // The text is copied into the new GBytes, whose reference passes to `finish`.
  finish(request, status, mime, g_bytes_new(text.data(), text.size()));
}

// Takes ownership of `bytes`: the stream keeps its own reference, so this one is dropped at once.
void SchemeHandler::finish(WebKitURISchemeRequest* request, int status, const std::string& mime,
                           GBytes* bytes) {
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // The engine wants the bare type here; the charset goes in the header.
  const std::string bare = mime.substr(0, mime.find(';'));
  webkit_uri_scheme_response_set_content_type(response, bare.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace webshell::gtk
