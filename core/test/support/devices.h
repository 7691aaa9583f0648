#pragma once
// Devices for MLS tests: real device databases in a temporary folder, a fixed clock and seeded
// randomness, and a few shorthands.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat.h"
#include "core/client.h"
#include "core/device_database.h"
#include "support/test_db.h"

namespace vesket::core::test {

inline constexpr std::uint64_t kTestNow = 1'750'000'000;

// Reproducible random bytes for the MLS library.
class SeededRandom final : public mls::crypto::Random {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  mls::Result<void> fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(engine_());
    return {};
  }

 private:
  std::mt19937_64 engine_;
};

inline OpenOptions device_options(std::uint64_t seed) {
  OpenOptions options;
  options.client.random = std::make_shared<SeededRandom>(seed);
  options.client.clock = [] { return kTestNow; };
  return options;
}

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Opens the device `user/device` in its own file of `dir`.
inline Client open_device(const TempDir& dir, const std::string& user, const std::string& device,
                          std::uint64_t seed, const std::string& file = {}) {
  return open_ok(dir.file(file.empty() ? user + "-" + device + ".db" : file), identity(user, device), test_key(),
                 device_options(seed));
}

template <class T>
T ok(std::expected<T, CoreError> result, const char* what = "") {
  if (!result) {
    ADD_FAILURE() << what << ": " << result.error().message();
    throw std::runtime_error(result.error().message());
  }
  return std::move(*result);
}

inline void ok(std::expected<void, CoreError> result, const char* what = "") {
  if (!result) {
    ADD_FAILURE() << what << ": " << result.error().message();
    throw std::runtime_error(result.error().message());
  }
}

// The failure's display text, or "ok".
template <class T>
std::string failure(const std::expected<T, CoreError>& result) {
  return result ? std::string("ok") : result.error().message();
}

inline std::vector<std::string> displays(const std::vector<DeviceIdentity>& identities) {
  std::vector<std::string> out;
  for (const auto& identity : identities) out.push_back(identity.display());
  return out;
}

}  // namespace vesket::core::test
