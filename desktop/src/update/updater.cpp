/*
 * Turns the updater section into Settings, asks each endpoint in turn for a release description,
 * downloads the named package within a byte limit, and verifies it. Verification checks the
 * minisign signatures first, then requires the trusted comment's version item to equal the
 * release's version and to be newer than the running one. Install writes the package over the
 * running executable and checks nothing itself. Every step answers an error text instead of
 * throwing.
 */
#include "update/updater.h"

#include <algorithm>
#include <cctype>

namespace vesket::desktop::update {
namespace {

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again; "/{arch}/{arch}" with x86_64 becomes "/x86_64/x86_64".
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Chosen at compile time from the compiler's predefined macros; any other architecture puts
// "unknown" into the endpoint url.
std::string target_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// Stored names are lowercased before comparing, so callers pass a lowercase name and a configured
// "ACCEPT" still suppresses the default Accept header.
bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& h) { return lower(h.first) == name; });
}

}  // namespace

std::expected<Settings, std::string> Settings::parse(const nlohmann::json& section) {
  const std::string prefix = "the updater section ";
  if (!section.is_object()) return std::unexpected(prefix + "is not an object");
  Settings settings;
  auto endpoints = section.find("endpoints");
  // A missing, non-array or empty list is refused, so check always has at least one url to try.
  if (endpoints == section.end() || !endpoints->is_array() || endpoints->empty()) {
    return std::unexpected(prefix + "has no endpoints");
  }
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return std::unexpected(prefix + "has an endpoint that is not a string");
    settings.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = section.find("pubkey");
  if (pubkey == section.end() || !pubkey->is_string()) return std::unexpected(prefix + "has no pubkey");
  auto key = parse_public_key(pubkey->get<std::string>());
  // Errors from parse_public_key pass through without the section prefix.
  if (!key) return std::unexpected(key.error());
  settings.public_key = *key;
  if (auto headers = section.find("headers"); headers != section.end()) {
    if (!headers->is_object()) return std::unexpected(prefix + "has headers that are not an object");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return std::unexpected(prefix + "has a header value that is not a string: " + name);
      settings.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (auto max = section.find("maxPackageBytes"); max != section.end()) {
    // The signed read comes first, so negative values and 0 are refused; an integer above the
    // int64 range, such as 18446744073709551615, also reads negative here and is refused.
    if (!max->is_number_integer() || max->get<std::int64_t>() <= 0) {
      return std::unexpected(prefix + "has a maxPackageBytes that is not a positive whole number");
    }
    settings.max_package_bytes = static_cast<std::size_t>(max->get<std::uint64_t>());
  }
  return settings;
}

std::expected<Updater, std::string> Updater::create(const nlohmann::json& section, const std::string& current_version) {
  auto settings = Settings::parse(section);
  if (!settings) return std::unexpected(settings.error());
  auto current = Version::parse(current_version);
  if (!current) return std::unexpected(current.error());
  // The original text is kept beside the parsed Version for the endpoint placeholder and error
  // messages.
  return Updater(std::move(*settings), std::move(*current), current_version);
}

std::expected<Update, std::string> parse_release(std::span<const std::uint8_t> body) {
  // Parsing with exceptions off yields a discarded value on bad JSON, which the next check turns
  // into an error text.
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  const std::string prefix = "the release description ";
  if (json.is_discarded() || !json.is_object()) return std::unexpected(prefix + "is not a JSON object");
  Update update;
  // Each field must be present and a string, and the first one missing names the error; other
  // members, such as notes, are ignored.
  for (auto [key, out] : {std::pair{"version", &update.version}, std::pair{"url", &update.url},
                          std::pair{"signature", &update.signature}}) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::unexpected(prefix + "has no " + key + " string");
    *out = it->get<std::string>();
  }
  // Validating the version here lets check dereference the parsed version without testing it
  // again.
  if (auto v = Version::parse(update.version); !v) return std::unexpected(v.error());
  if (!allowed_url(update.url)) return std::unexpected(prefix + "has a package url that is not https: " + update.url);
  return update;
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
  Headers headers = settings_.headers;
  if (!has_header(headers, "accept")) headers.emplace_back("Accept", "application/json");
  std::string last_error;
  // Each url is copied so the placeholders are filled per attempt; {target} is always linux here.
  for (std::string url : settings_.endpoints) {
    replace_all(url, "{target}", "linux");
    replace_all(url, "{arch}", target_arch());
    replace_all(url, "{current_version}", current_text_);
    // A transport failure, a non-2xx status or a bad description moves on to the next endpoint; if
    // none succeeds, only the last error is reported.
    auto response = http_get(url, headers, Settings::kMaxDescriptionBytes);
    if (!response) {
      last_error = response.error().text;
      continue;
    }
    // 204 means no update and ends the search without asking later endpoints.
    if (response->status == 204) return std::nullopt;
    if (response->status < 200 || response->status > 299) {
      last_error = "the update endpoint answered with status: " + std::to_string(response->status);
      continue;
    }
    auto update = parse_release(response->body);
    if (!update) {
      last_error = update.error();
      continue;
    }
    // Only a newer release is an update; the same or an older one is nothing to install.
    if (*Version::parse(update->version) <= current_) return std::nullopt;
    return std::optional<Update>(std::move(*update));
  }
  return std::unexpected(last_error);
}

std::expected<Package, std::string> Updater::download(const Update& update) const {
  Headers headers = settings_.headers;
  if (!has_header(headers, "accept")) headers.emplace_back("Accept", "application/octet-stream");
  // max_package_bytes is passed to http_get as the size limit; the whole package is kept in
  // memory.
  auto response = http_get(update.url, headers, settings_.max_package_bytes);
  if (!response) return std::unexpected(response.error().text);
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Download request failed with status: " + std::to_string(response->status));
  }
  return std::move(response->body);
}

// Items are split on spaces and tabs: "timestamp:1 version:1.2.0 file:x" yields "1.2.0". A bare
// "version:" yields an empty string, which cannot equal a parsed release version.
std::optional<std::string> signed_version(std::string_view comment) {
  std::optional<std::string> found;
  while (!comment.empty()) {
    auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    auto end = comment.find_first_of(" \t");
    std::string_view item = comment.substr(0, end);
    if (item.starts_with("version:")) {
      if (found) return std::nullopt;  // two versions name none
      found = std::string(item.substr(8));
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return found;
}

std::expected<void, std::string> Updater::verify(const Update& update, std::span<const std::uint8_t> package) const {
  auto signature = parse_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());
  // Only a comment covered by the global signature reaches the version checks below.
  auto comment = update::verify(settings_.public_key, *signature, package);
  if (!comment) return std::unexpected(comment.error());
  // The trusted comment binds the package to its version, so an old signed package cannot be offered
  // again under a newer version number.
  auto version = signed_version(*comment);
  if (!version) return std::unexpected(std::string("the signature's trusted comment names no version"));
  if (*version != update.version) {
    return std::unexpected("the package is signed as version " + *version + ", not " + update.version);
  }
  auto parsed = Version::parse(*version);
  if (!parsed) return std::unexpected(parsed.error());
  // This compares the signed version itself, apart from check's comparison of the unsigned
  // description.
  if (*parsed <= current_) {
    return std::unexpected("version " + *version + " is not newer than the running version " + current_text_);
  }
  return {};
}

std::expected<void, std::string> Updater::install(const Update&, std::span<const std::uint8_t> package) const {
  // The path is looked up at install time, and the file at that path is replaced.
  auto target = running_executable();
  if (!target) return std::unexpected(target.error());
  return replace_executable(*target, package);
}

}  // namespace vesket::desktop::update
