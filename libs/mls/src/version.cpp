// The protocol version this library speaks (RFC 9420 §6: mls10 = 1).
#include <cstdint>

namespace mls {
extern const std::uint16_t kProtocolVersionMls10 = 1;
}  // namespace mls
