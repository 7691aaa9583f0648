#include "commands/update.h"

#include "update/pending_update.h"
#include "update/updater.h"

namespace vesket::desktop::commands {

ArgResult<Outcome> shell_install_update(const Context& context, const Args& args) {
  auto pending = context.state<PendingUpdate>("pending", args.command());
  if (!pending) return std::unexpected(pending.error());
  auto pair = (*pending)->take();
  if (!pair) return Outcome(std::unexpected(CommandError(CommandError::NoPendingUpdate{})));
  auto updater_error = [](std::string text) { return Outcome(std::unexpected(CommandError(CommandError::Updater{std::move(text)}))); };

  const auto& sections = context.config().facilities;
  if (!sections.is_object() || !sections.contains("updater")) return updater_error("updates are not configured");
  auto updater = update::Updater::create(sections["updater"], context.config().version);
  if (!updater) return updater_error(updater.error());
  // A package that no longer verifies is dropped: only a new download can replace it.
  if (auto verified = updater->verify(pair->first, pair->second); !verified) return updater_error(verified.error());
  // A failed install keeps the package for another try.
  if (auto installed = updater->install(pair->first, pair->second); !installed) {
    (*pending)->restore(std::move(*pair));
    return updater_error(installed.error());
  }
  // Does not come back unless the new executable cannot be started.
  return updater_error(update::restart());
}

std::span<const Command> update_commands() {
  static const Command table[] = {
      {"shell_install_update", Runs::Main, shell_install_update},
  };
  return table;
}

}  // namespace vesket::desktop::commands
