// The keychain_ command family: the page's secrets in the credential store.
#include "keychain/keychain.h"

#include "commands/keychain.h"

namespace vesket::desktop::commands {

// Two kinds of failure leave each keychain_ command: a missing "keychain" state or a bad argument
// returns as the outer unexpected, before the store is touched. A failure of the store itself is
// wrapped inside the Outcome.
ArgResult<Outcome> keychain_get(const Context& context, const Args& args) {
  auto keychain = context.state<Keychain>("keychain", args.command());
  if (!keychain) return std::unexpected(keychain.error());
  auto key = args.string("key");
  if (!key) return std::unexpected(key.error());
  auto value = (*keychain)->get(*key);
  if (!value) return Outcome(std::unexpected(value.error()));
  // The store answers an optional value, so a key with no entry gives JSON null rather than an
  // error, and the page cannot tell it from a failed read only by the error path.
  return Outcome(*value ? nlohmann::ordered_json(**value) : nlohmann::ordered_json(nullptr));
}

ArgResult<Outcome> keychain_set(const Context& context, const Args& args) {
  auto keychain = context.state<Keychain>("keychain", args.command());
  if (!keychain) return std::unexpected(keychain.error());
  auto key = args.string("key");
  if (!key) return std::unexpected(key.error());
  auto value = args.string("value");
  if (!value) return std::unexpected(value.error());
  // Success carries no value: the answer is JSON null.
  if (auto written = (*keychain)->set(*key, *value); !written) return Outcome(std::unexpected(written.error()));
  return Outcome(nlohmann::ordered_json(nullptr));
}

ArgResult<Outcome> keychain_delete(const Context& context, const Args& args) {
  auto keychain = context.state<Keychain>("keychain", args.command());
  if (!keychain) return std::unexpected(keychain.error());
  auto key = args.string("key");
  if (!key) return std::unexpected(key.error());
  // As with set, only the store's own failure reaches the page inside the Outcome; an argument
  // error returns before removal is attempted.
  if (auto removed = (*keychain)->remove(*key); !removed) return Outcome(std::unexpected(removed.error()));
  return Outcome(nlohmann::ordered_json(nullptr));
}

}  // namespace vesket::desktop::commands
