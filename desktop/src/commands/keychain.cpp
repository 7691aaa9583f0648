// The keychain_ command family: the page's secrets in the credential store.
#include "keychain/keychain.h"

#include "desktop/dispatcher.h"

namespace vesket::desktop::commands {
namespace {

ArgResult<Outcome> keychain_get(const Context& context, const Args& args) {
  auto keychain = context.state<Keychain>("keychain", args.command());
  if (!keychain) return std::unexpected(keychain.error());
  auto key = args.string("key");
  if (!key) return std::unexpected(key.error());
  auto value = (*keychain)->get(*key);
  if (!value) return Outcome(std::unexpected(value.error()));
  return Outcome(*value ? nlohmann::ordered_json(**value) : nlohmann::ordered_json(nullptr));
}

ArgResult<Outcome> keychain_set(const Context& context, const Args& args) {
  auto keychain = context.state<Keychain>("keychain", args.command());
  if (!keychain) return std::unexpected(keychain.error());
  auto key = args.string("key");
  if (!key) return std::unexpected(key.error());
  auto value = args.string("value");
  if (!value) return std::unexpected(value.error());
  if (auto written = (*keychain)->set(*key, *value); !written) return Outcome(std::unexpected(written.error()));
  return Outcome(nlohmann::ordered_json(nullptr));
}

ArgResult<Outcome> keychain_delete(const Context& context, const Args& args) {
  auto keychain = context.state<Keychain>("keychain", args.command());
  if (!keychain) return std::unexpected(keychain.error());
  auto key = args.string("key");
  if (!key) return std::unexpected(key.error());
  if (auto removed = (*keychain)->remove(*key); !removed) return Outcome(std::unexpected(removed.error()));
  return Outcome(nlohmann::ordered_json(nullptr));
}

}  // namespace

std::span<const Command> keychain_commands() {
  static const Command table[] = {
      {"keychain_get", Runs::Task, keychain_get},
      {"keychain_set", Runs::Task, keychain_set},
      {"keychain_delete", Runs::Task, keychain_delete},
  };
  return table;
}

}  // namespace vesket::desktop::commands
