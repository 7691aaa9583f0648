#pragma once
// The shell's half of device linking on the new device: the one pending link with its X25519 private key,
// its secret and its age, and the random generator that makes them.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "desktop/base64url.h"
#include "desktop/command_error.h"

namespace vesket::desktop {

// A ChaCha20 keystream generator (RFC 8439 block function) seeded once with 32 bytes.
class ChaChaRng {
 public:
  explicit ChaChaRng(const std::array<std::uint8_t, 32>& seed);
  ~ChaChaRng();
  ChaChaRng(const ChaChaRng&) = delete;
  ChaChaRng& operator=(const ChaChaRng&) = delete;
  void fill(std::uint8_t* out, std::size_t size);

 private:
  void refill();
  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 64;
};

struct PendingLink {
  std::array<std::uint8_t, 32> private_key{};
  Bytes public_key;
  Bytes secret;
  std::chrono::steady_clock::time_point created;

  PendingLink() = default;
  PendingLink(const PendingLink&) = delete;
  PendingLink& operator=(const PendingLink&) = delete;
  PendingLink(PendingLink&&) noexcept;
  PendingLink& operator=(PendingLink&&) noexcept;
  // The private key is overwritten with zero bytes whenever a pending link is released.
  ~PendingLink();
};

// The answer of a completed link: the approving account and the 32-byte transfer key.
struct CompletedLink {
  std::string user_id;
  Bytes transfer_key;
};

class Linker {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kTtl{300};

  // Seeds the generator from the operating system; fails when the system's random source cannot be read.
  [[nodiscard]] static std::expected<std::unique_ptr<Linker>, std::string> create(Clock clock = {});
  Linker(const std::array<std::uint8_t, 32>& seed, Clock clock);

  [[nodiscard]] std::expected<Bytes, CommandError> begin();
  [[nodiscard]] std::expected<std::string, CommandError> code_url(std::string_view link_id);
  [[nodiscard]] std::expected<CompletedLink, CommandError> complete(std::string_view link_id, std::string_view user_id,
                                                                    const Bytes& sealed);
  void cancel();

 private:
  [[nodiscard]] bool live(const PendingLink& link) const;

  std::mutex pending_mutex_;
  std::optional<PendingLink> pending_;
  std::shared_mutex rng_mutex_;
  ChaChaRng rng_;
  Clock clock_;
};

// "a link id is 8 to 64 URL-safe characters"
[[nodiscard]] bool is_valid_link_id(std::string_view link_id);

}  // namespace vesket::desktop
