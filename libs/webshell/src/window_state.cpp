/*
 * Reads and writes the window-state file, a JSON object mapping window labels to their geometry.
 * Loading treats a missing file as empty and drops malformed entries one at a time; only a
 * document that is not an object is an error. apply_window_state lays the saved fields chosen by
 * flags over a window's configuration. Storing writes an owner-only temporary file and renames it
 * into place.
 */
#include "window_state.h"

#include "webshell/private_files.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "webshell/app.h"

namespace webshell::detail {
namespace {

using nlohmann::json;

// Limit on coordinates and sizes: x and y range over ±max_extent, and width and height run from 1
// to max_extent.
constexpr int max_extent = 100000;

std::optional<int> read_int(const json& object, const char* key, int lo, int hi) {
  auto it = object.find(key);
  // A missing key or a non-integer, such as 12.5 or "12", counts as absent.
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // Read as 64-bit first, so a value like 5000000000 is rejected below rather than truncated.
  const auto value = it->get<std::int64_t>();
  if (value < lo || value > hi) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<bool> read_bool(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowGeometry> read_window(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto x = read_int(entry, "x", -max_extent, max_extent);
  auto y = read_int(entry, "y", -max_extent, max_extent);
  auto width = read_int(entry, "width", 1, max_extent);
  auto height = read_int(entry, "height", 1, max_extent);
  auto maximized = read_bool(entry, "maximized");
  auto fullscreen = read_bool(entry, "fullscreen");
  auto decorated = read_bool(entry, "decorated");
  auto visible = read_bool(entry, "visible");
  // One bad member discards the whole entry; for example, a width of 0 fails the lower bound of 1.
  if (!x || !y || !width || !height || !maximized || !fullscreen || !decorated || !visible) {
    return std::nullopt;
  }
  return WindowGeometry{.x = *x,
                        .y = *y,
                        .width = *width,
                        .height = *height,
                        .maximized = *maximized,
                        .fullscreen = *fullscreen,
                        .visible = *visible,
                        .decorated = *decorated};
}

}  // namespace

std::expected<SavedWindows, Error> parse_window_state(std::string_view text) {
  // With exceptions off, invalid text parses to a discarded value, which is not an object and so
  // is reported as corrupt.
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    return std::unexpected(Error{"corrupt", "the window-state file is not a json object"});
  }
  SavedWindows windows;
  for (const auto& [label, entry] : document.items()) {
    // Bad entries are skipped, so one damaged window does not lose the others.
    if (auto window = read_window(entry)) windows.emplace(label, *window);
  }
  return windows;
}

std::string serialize_window_state(const SavedWindows& windows) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, w] : windows) {
    // Writes every key read_window requires, so a stored entry with in-range values reads back
    // whole.
    document[label] = {{"width", w.width},         {"height", w.height},
                       {"x", w.x},                 {"y", w.y},
                       {"maximized", w.maximized}, {"fullscreen", w.fullscreen},
                       {"decorated", w.decorated}, {"visible", w.visible}};
  }
  return document.dump(2);
}

WindowConfig apply_window_state(WindowConfig config, const WindowGeometry& saved, std::uint32_t flags) {
  namespace f = window_state_flags;
  if (flags & f::size) {
    config.width = saved.width;
    config.height = saved.height;
  }
  if (flags & f::position) {
    config.x = saved.x;
    config.y = saved.y;
    // A saved position overrides centring.
    config.center = false;
  }
  if (flags & f::maximized) config.maximized = saved.maximized;
  if (flags & f::fullscreen) config.fullscreen = saved.fullscreen;
  if (flags & f::decorations) config.decorations = saved.decorated;
  if (flags & f::visible) config.visible = saved.visible;
  return config;
}

std::expected<SavedWindows, Error> load_window_state(const std::filesystem::path& file) {
  std::error_code ec;
  // A failed existence check, with ec set, also reads as no windows.
  if (!std::filesystem::exists(file, ec)) return SavedWindows{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(Error{"io", "cannot read " + file.string()});
  std::ostringstream text;
  text << in.rdbuf();
  return parse_window_state(text.str());
}

std::expected<void, Error> store_window_state(const std::filesystem::path& file,
                                              const SavedWindows& windows) {
  // The folder is made owner-only before the file goes into it.
  std::error_code ec = make_private_folder(file.parent_path());
  if (ec) return std::unexpected(Error{"io", ec.message()});
  auto temp = file;
  temp += ".tmp";
  {
    // trunc clears any temporary file left over from an earlier failed store.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    tighten_private(temp);  // the user's alone before anything is written to it
    out << serialize_window_state(windows);
    out.flush();
    // Checked after flush, so a failed open or write is caught before the rename.
    if (!out) return std::unexpected(Error{"io", "cannot write " + temp.string()});
  }
  // The file is replaced only after the full write, so an interrupted store leaves the previous
  // file intact.
  std::filesystem::rename(temp, file, ec);
  if (ec) return std::unexpected(Error{"io", ec.message()});
  return {};
}

}  // namespace webshell::detail
