#pragma once
// Paths reach the core as UTF-8 text, as SQLite takes them. A std::filesystem::path made straight from
// a std::string reads it in the system's narrow encoding, which on Windows is the ANSI code page, not
// UTF-8: a folder named in Arabic would then be another file to std::filesystem than to SQLite. Every
// filesystem call of the core goes through this instead.

#include <filesystem>
#include <string_view>

namespace vesket::core {

inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace vesket::core
