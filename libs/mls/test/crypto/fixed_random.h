#pragma once
// A Random that hands out bytes queued by the test, so published vectors can be reproduced.

#include <cstring>
#include <deque>

#include "mls/crypto/random.h"

namespace mls::test {

class FixedRandom final : public crypto::Random {
 public:
  FixedRandom() = default;
  explicit FixedRandom(const Bytes& bytes) { push(bytes); }
  void push(const Bytes& bytes) { queue_.insert(queue_.end(), bytes.begin(), bytes.end()); }
  [[nodiscard]] std::size_t remaining() const { return queue_.size(); }

  [[nodiscard]] Result<void> fill(std::span<std::uint8_t> out) override {
    if (out.size() > queue_.size()) {
      return fail(Errc::CryptoError, "fixed random exhausted");
    }
    for (auto& b : out) {
      b = queue_.front();
      queue_.pop_front();
    }
    return {};
  }

 private:
  std::deque<std::uint8_t> queue_;
};

}  // namespace mls::test
