#pragma once
// Helpers shared by the vector tests: loading the official JSON files in place and hex decoding.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mls::test {

inline nlohmann::json load_vector_file(std::string_view relative) {
  const std::string path = std::string(VESKET_TESTDATA_DIR) + "/" + std::string(relative);
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot open vector file " + path);
  }
  return nlohmann::json::parse(in);
}

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  if (hex.size() % 2 != 0) {
    throw std::invalid_argument("odd hex length");
  }
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

template <typename Range>
std::string to_hex(const Range& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    const auto v = static_cast<std::uint8_t>(b);
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0xf]);
  }
  return out;
}

inline std::vector<std::uint8_t> hex_field(const nlohmann::json& obj, const char* name) {
  return from_hex(obj.at(name).get<std::string>());
}

// Numbers in the vector files appear both as JSON numbers and as decimal strings.
inline std::uint64_t uint_field(const nlohmann::json& obj, const char* name) {
  const auto& v = obj.at(name);
  return v.is_string() ? std::stoull(v.get<std::string>()) : v.get<std::uint64_t>();
}

// The entries of a vector file for the suite in operation (cipher_suite 1).
inline std::vector<std::pair<std::size_t, nlohmann::json>> suite1_entries(const nlohmann::json& file) {
  std::vector<std::pair<std::size_t, nlohmann::json>> out;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (uint_field(file[i], "cipher_suite") == 1) {
      out.emplace_back(i, file[i]);
    }
  }
  return out;
}

}  // namespace mls::test
