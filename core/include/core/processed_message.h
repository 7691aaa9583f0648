#pragma once
// What processing one incoming MLS message (or merging the device's own commit) produced.

#include <cstdint>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/device_identity.h"

namespace vesket::core {

// An application message of a current member.
struct ProcessedApplication {
  DeviceIdentity sender;
  Bytes sender_signature_key;
  Bytes plaintext;
};

// A commit that keeps this device in the group: another member's, or this device's own once merged.
struct ProcessedCommit {
  DeviceIdentity sender;
  std::uint64_t epoch = 0;  // after the commit
  std::vector<DeviceIdentity> added;
  std::vector<DeviceIdentity> removed;
  Bytes change;  // the commit's authenticated data: the page's change declaration
};

// The commit that removed this device from the group.
struct ProcessedRemoved {
  DeviceIdentity sender;
};

struct ProcessedProposal {
  DeviceIdentity sender;
};

// Another message that this device sent itself.
struct ProcessedOwn {};

using ProcessedMessage =
    std::variant<ProcessedApplication, ProcessedCommit, ProcessedRemoved, ProcessedProposal, ProcessedOwn>;

}  // namespace vesket::core
