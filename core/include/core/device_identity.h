#pragma once
// The member unit of every group: one device of one user.

#include <expected>
#include <string>

#include "core/core_error.h"

namespace vesket::core {

class DeviceIdentity {
 public:
  // Refuses an empty user id or device id.
  [[nodiscard]] static std::expected<DeviceIdentity, CoreError> make(std::string user_id, std::string device_id);

  [[nodiscard]] const std::string& user_id() const { return user_id_; }
  [[nodiscard]] const std::string& device_id() const { return device_id_; }
  // "user/device", the form every error text uses.
  [[nodiscard]] std::string display() const { return user_id_ + "/" + device_id_; }

  bool operator==(const DeviceIdentity&) const = default;

 private:
  DeviceIdentity(std::string user_id, std::string device_id)
      : user_id_(std::move(user_id)), device_id_(std::move(device_id)) {}
  std::string user_id_;
  std::string device_id_;
};

}  // namespace vesket::core
