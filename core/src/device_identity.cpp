/*
 * Builds a DeviceIdentity only from two non-empty ids; either one empty is refused as invalid
 * input.
 */
#include "core/device_identity.h"

namespace vesket::core {

std::expected<DeviceIdentity, CoreError> DeviceIdentity::make(std::string user_id, std::string device_id) {
  if (user_id.empty() || device_id.empty()) {
    return std::unexpected(CoreError::invalid("user and device ids must not be empty"));
  }
  return DeviceIdentity(std::move(user_id), std::move(device_id));
}

}  // namespace vesket::core
