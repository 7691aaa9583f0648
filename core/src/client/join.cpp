// Joining a group from a welcome, for the first time or again after this device was removed.

#include <set>
#include <utility>

#include "client/client_internal.h"

namespace vesket::core {

// A present roster means joining again. The welcome is staged without writes, checked, and then
// written in one atomic step. The result is the joined group's id.
std::expected<Bytes, CoreError> Client::join_from_welcome(BytesView welcome, const std::optional<ServerRoster>& roster) {
  auto parsed = parse_mls_message(welcome);
  if (!parsed) return std::unexpected(parsed.error());
  if (!std::holds_alternative<mls::messages::Welcome>(parsed->content)) {
    return std::unexpected(CoreError::invalid("expected a welcome message"));
  }
  // The mode follows only from whether a roster was given. The stored-state checks below make it
  // agree with what this device has stored.
  const bool rejoin = roster.has_value();

  // Decrypting and validating writes nothing: a refused welcome keeps its key package.
  auto staged = mls::group::Group::stage_welcome(
      welcome, detail::group_config(),
      rejoin ? mls::group::JoinMode::rejoin_replacing_removed : mls::group::JoinMode::first_join, store());
  if (!staged) return std::unexpected(from_mls(staged.error()));
  if (auto size = check_group_id_size(staged->group_id); !size) return std::unexpected(size.error());

  // No stored state is accepted only for a first join. An inactive stored state is accepted in
  // both modes. Any other stored state is refused.
  if (!staged->stored_state && rejoin) {
    return std::unexpected(CoreError::invalid("a welcome to join again a group this device was never in"));
  }
  if (staged->stored_state && *staged->stored_state != mls::group::GroupState::inactive) {
    return std::unexpected(CoreError::invalid("a welcome for a group this device is already in"));
  }

  std::vector<DeviceIdentity> identities;
  std::set<std::pair<std::string, std::string>> seen;
  for (const mls::group::Member& member : staged->members) {
    auto identity = member_identity(member.credential);
    if (!identity) return std::unexpected(identity.error());
    // Duplicates are found by the (user_id, device_id) pair, so one user may appear with several
    // devices.
    if (!seen.emplace(identity->user_id(), identity->device_id()).second) {
      return std::unexpected(CoreError::invalid("a welcome to a group that has " + identity->display() + " in it twice"));
    }
    // identities keeps the order of staged->members, so index i names the same member in both at
    // the signature-key check below.
    identities.push_back(std::move(*identity));
  }

  if (rejoin) {
    // A welcome to join again must land on exactly the epoch the server reports.
    if (staged->epoch != roster->epoch) {
      return std::unexpected(CoreError::invalid("a welcome to epoch " + std::to_string(staged->epoch) +
                                                " of a group the server has at epoch " + std::to_string(roster->epoch)));
    }
    std::set<std::pair<std::string, std::string>> listed;
    for (const DeviceIdentity& member : roster->members) listed.emplace(member.user_id(), member.device_id());
    for (const DeviceIdentity& identity : identities) {
      // Only one direction is checked: every welcome member must be on the roster, but a roster
      // entry missing from the welcome is not refused.
      if (!listed.contains({identity.user_id(), identity.device_id()})) {
        return std::unexpected(CoreError::invalid("a welcome to a group with " + identity.display() +
                                                  " in it, which the server does not list"));
      }
    }
    auto stored = mls::group::Group::load(store(), staged->group_id);
    if (!stored) return std::unexpected(CoreError::storage(stored.error().message()));
    if (!stored->has_value()) {
      return std::unexpected(CoreError::invalid("a welcome to join again a group this device was never in"));
    }
    auto old_keys = core::member_keys(**stored);
    if (!old_keys) return std::unexpected(old_keys.error());
    for (std::size_t i = 0; i < identities.size(); ++i) {
      for (const MemberKey& old : *old_keys) {
        // A device that was in the stored group and is in the welcome must keep its signature key.
        // Devices new to the group have nothing to compare against.
        if (old.device == identities[i] && old.signature_key != staged->members[i].signature_key) {
          return std::unexpected(
              CoreError::invalid("a welcome to a group where " + identities[i].display() + " signs with another key"));
        }
      }
    }
  }

  // One savepoint: the replaced state deleted, the new one written, the key package used up.
  groups().erase(staged->group_id);
  // joined is filled inside the lambda, so it is set only when done succeeds.
  std::optional<mls::group::Group> joined;
  auto done = atomically([&]() -> std::expected<void, CoreError> {
    auto group = mls::group::Group::join(*staged, store());
    if (!group) return std::unexpected(from_mls(group.error()));
    joined.emplace(std::move(*group));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // The id is read before the group is moved into the cache.
  Bytes group_id = joined->group_id();
  cache_group(std::move(*joined));
  return group_id;
}

}  // namespace vesket::core
