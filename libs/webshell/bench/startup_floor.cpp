// The start-up floor: the least a GTK3 + WebKitGTK 4.1 program does to show a page the way the shell
// shows its own. One window of the shell's size and background colour, one web view with the shell's
// settings in a persistent profile, and a one-line page served from the shell's app scheme
// (webshell://localhost/, secure and CORS-enabled) with the headers the shell sends. No bridge, no
// tray, no facilities: tests/e2e/bench-startup.mjs runs it alternately with the desktop program, and
// the difference between the two is what the program itself costs.
//
//   WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT webshell_startup_floor
//
// With STARTUP_FLOOR_PAGE=DIR it serves the files of DIR instead (the same scheme and headers; "/" is
// DIR/index.html), so that a page of one's own can be weighed against the floor in the same program:
// libs/webshell/bench/stack-pages does that for pages built on the page's libraries alone.
// STARTUP_FLOOR_SERVER=https://HOST:PORT lets the page reach that one server (its content security
// policy names it for requests and WebSockets), and STARTUP_FLOOR_CERTIFICATE=PEM is trusted for that
// host, as the shell trusts a local test server's certificate: a page's network use can be weighed too.
//
// Profile folders: $XDG_DATA_HOME/startup-floor/webview and $XDG_CACHE_HOME/startup-floor/webview.
// Ends on SIGTERM or SIGINT, or when the window is closed.
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "../src/linux/engine.h"

namespace {

constexpr std::string_view page = "<!DOCTYPE html><html lang=\"en\"><title>Vesket</title><p>Vesket</p></html>\n";
constexpr const char* identifier = "startup-floor";

// The page's content security policy: its own files only, and the server of STARTUP_FLOOR_SERVER.
std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";

std::filesystem::path base(const char* variable, const char* under_home) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / under_home;
  return std::filesystem::temp_directory_path();
}

void finish(WebKitURISchemeRequest* request, guint status, const char* mime, std::string_view body) {
  // A copy: a file's body is read into a buffer that is gone before the engine reads the stream.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", (std::string(mime) + "; charset=utf-8").c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The folder named by STARTUP_FLOOR_PAGE, or empty (the one-line page).
std::filesystem::path page_folder;

const char* mime_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ttf") return "font/ttf";
  return "application/octet-stream";
}

// A file of the page folder ("/" is its index.html); no path leaves the folder.
void serve_file(WebKitURISchemeRequest* request, std::string_view path) {
  std::filesystem::path relative = path == "/" ? "index.html" : std::filesystem::path(path.substr(1));
  if (relative.has_root_path()) {  // "//etc/…" would name a file outside the folder
    finish(request, 404, "text/plain", "not found");
    return;
  }
  for (const auto& part : relative) {
    if (part == ".." || part.empty()) {
      finish(request, 404, "text/plain", "not found");
      return;
    }
  }
  const auto file = page_folder / relative;
  std::ifstream in(file, std::ios::binary);
  if (!in || !std::filesystem::is_regular_file(file)) {
    finish(request, 404, "text/plain", "not found");
    return;
  }
  const std::string body(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  finish(request, 200, mime_of(file), body);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (!page_folder.empty()) {
    serve_file(request, path);
  } else if (path == "/" || path == "/index.html") {
    finish(request, 200, "text/html", page);
  } else {
    finish(request, 404, "text/plain", "not found");
  }
}

// STARTUP_FLOOR_SERVER's origin and its host, rebuilt from the parsed address (so nothing else
// reaches the policy header), or nothing for an address that is not https://HOST[:PORT].
struct Server {
  std::string origin, socket_origin, host;
};
std::optional<Server> server_of(const char* address) {
  GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  std::optional<Server> server;
  const char* host = g_uri_get_host(uri);
  const std::string_view rest = g_uri_get_path(uri);
  if (std::string_view(g_uri_get_scheme(uri)) == "https" && host && *host && (rest.empty() || rest == "/") &&
      g_uri_get_query(uri) == nullptr && g_uri_get_userinfo(uri) == nullptr &&
      std::string_view(host).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string_view::npos) {
    const int port = g_uri_get_port(uri);
    const std::string authority = std::string(host) + (port > 0 ? ":" + std::to_string(port) : "");
    server = Server{"https://" + authority, "wss://" + authority, host};
  }
  g_uri_unref(uri);
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace webshell::gtk;
  engine::prepare_process();
  gtk_init(&argc, &argv);
  if (const char* folder = std::getenv("STARTUP_FLOOR_PAGE"); folder && *folder) page_folder = folder;

  const auto data = base("XDG_DATA_HOME", ".local/share") / identifier / "webview";
  const auto cache = base("XDG_CACHE_HOME", ".cache") / identifier / "webview";
  WebKitWebContext* context = compat::web_context_with_data(data.c_str(), cache.c_str());
  engine::register_app_scheme(context, "webshell", serve, nullptr);
  if (const char* address = std::getenv("STARTUP_FLOOR_SERVER"); address && *address) {
    const auto server = server_of(address);
    if (!server) {
      g_printerr("STARTUP_FLOOR_SERVER must be https://HOST[:PORT], not %s\n", address);
      return 2;
    }
    policy += "; connect-src 'self' " + server->origin + " " + server->socket_origin;
    if (const char* pem = std::getenv("STARTUP_FLOOR_CERTIFICATE"); pem && *pem) {
      GError* error = nullptr;
      GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem, &error);
      if (certificate == nullptr) {
        g_printerr("the certificate %s cannot be read: %s\n", pem, error->message);
        g_error_free(error);
        return 2;
      }
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, server->host.c_str());
      g_object_unref(certificate);
    }
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  engine::configure_view(view);
  const GdkRGBA background{250 / 255.0, 249 / 255.0, 254 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Vesket");
  gtk_window_set_default_size(window, 1100, 760);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
  webkit_web_view_load_uri(view, "webshell://localhost/");
  gtk_main();
  return 0;
}
