// libcurl is loaded with dlopen on the first request, not linked: only a build with an updater
// configured ever fetches, and linking it would load libcurl and everything it pulls in (LDAP, SASL,
// SSH, GnuTLS...) into every start of the program, for the dynamic linker to map and resolve.
#include "update/http.h"

// Only the header's types and constants are used; the functions come from the loaded library.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace vesket::desktop::update {
namespace {

// The functions this client calls, looked up in the loaded library.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <typename F>
bool find(void* lib, const char* name, F& out) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) return false;
  out = reinterpret_cast<F>(sym);
  return true;
}

// Loads libcurl once (the library stays loaded for the rest of the run). Null, with the reason in
// `error`, when it cannot be loaded or lacks a function.
const Curl* load_curl(std::string& error) {
  static std::once_flag once;
  static Curl curl{};
  static const Curl* loaded = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    void* lib = nullptr;
    for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"}) {
      lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib != nullptr) break;
    }
    if (lib == nullptr) {
      const char* why = dlerror();
      failure = std::string("cannot load libcurl: ") + (why != nullptr ? why : "not found");
      return;
    }
    if (!(find(lib, "curl_global_init", curl.global_init) && find(lib, "curl_easy_init", curl.easy_init) &&
          find(lib, "curl_easy_cleanup", curl.easy_cleanup) && find(lib, "curl_easy_setopt", curl.easy_setopt) &&
          find(lib, "curl_easy_perform", curl.easy_perform) && find(lib, "curl_easy_getinfo", curl.easy_getinfo) &&
          find(lib, "curl_easy_strerror", curl.easy_strerror) && find(lib, "curl_slist_append", curl.slist_append) &&
          find(lib, "curl_slist_free_all", curl.slist_free_all))) {
      failure = "cannot load libcurl: a function is missing from the library";
      return;
    }
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "cannot start libcurl";
      return;
    }
    loaded = &curl;
  });
  if (loaded == nullptr) error = failure;
  return loaded;
}

struct Sink {
  std::vector<std::uint8_t>* body;
  std::size_t max;
  bool overflow = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body->size() + n > sink->max) {
    sink->overflow = true;
    return 0;  // ends the transfer
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

std::string too_large(std::size_t max) { return "the download is larger than the limit of " + std::to_string(max) + " bytes"; }

}  // namespace

std::expected<HttpResponse, HttpError> http_get(const std::string& url, const Headers& headers, std::size_t max_body) {
  if (!allowed_url(url)) {
    return std::unexpected(HttpError{HttpFailure::transport, "refusing to fetch " + url + ": only https is allowed"});
  }
  std::string load_error;
  const Curl* api = load_curl(load_error);
  if (api == nullptr) return std::unexpected(HttpError{HttpFailure::transport, "request to " + url + " failed: " + load_error});
  auto curl_free = [api](CURL* h) { api->easy_cleanup(h); };
  auto slist_free = [api](curl_slist* l) { api->slist_free_all(l); };
  std::unique_ptr<CURL, decltype(curl_free)> curl(api->easy_init(), curl_free);
  if (!curl) return std::unexpected(HttpError{HttpFailure::transport, "cannot start an HTTP request"});

  std::unique_ptr<curl_slist, decltype(slist_free)> list(nullptr, slist_free);
  for (const auto& [name, value] : headers) {
    curl_slist* next = api->slist_append(list.get(), (name + ": " + value).c_str());
    if (next == nullptr) return std::unexpected(HttpError{HttpFailure::transport, "cannot build the request headers"});
    (void)list.release();
    list.reset(next);
  }

  HttpResponse response;
  Sink sink{&response.body, max_body};
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  api->easy_setopt(c, CURLOPT_URL, url.c_str());
  api->easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, loopback_http(url) ? "https,http" : "https");
  api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api->easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer (under 1 byte/s for a minute) is given up.
  api->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  api->easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  api->easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  api->easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = api->easy_perform(c);
  if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && sink.overflow)) {
    return std::unexpected(HttpError{HttpFailure::too_large, too_large(max_body)});
  }
  if (code != CURLE_OK) {
    std::string text = error[0] != '\0' ? error : api->easy_strerror(code);
    return std::unexpected(HttpError{HttpFailure::transport, "request to " + url + " failed: " + text});
  }
  api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vesket::desktop::update
