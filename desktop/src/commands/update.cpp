#include "commands/update.h"

#include "update/pending_update.h"
#include "update/updater.h"

namespace vesket::desktop::commands {

namespace {

// Verifying, writing (up to the package limit) and restarting: the slow part, off the main thread.
Outcome install_pair(const Context& context, PendingUpdate& pending, PendingUpdate::Pair pair) {
  auto updater_error = [](std::string text) { return Outcome(std::unexpected(CommandError(CommandError::Updater{std::move(text)}))); };
  const auto& sections = context.config().facilities;
  if (!sections.is_object() || !sections.contains("updater")) return updater_error("updates are not configured");
  auto updater = update::Updater::create(sections["updater"], context.config().version);
  if (!updater) return updater_error(updater.error());
  // A package that no longer verifies is dropped: only a new download can replace it.
  if (auto verified = updater->verify(pair.first, pair.second); !verified) return updater_error(verified.error());
  // A failed install keeps the package for another try.
  if (auto installed = updater->install(pair.first, pair.second); !installed) {
    pending.restore(std::move(pair));
    return updater_error(installed.error());
  }
  // Does not come back unless the new executable cannot be started.
  return updater_error(update::restart());
}

}  // namespace

// The pair is taken out on the main thread, in call order; the rest runs on the background executor and
// answers when it is done.
ArgResult<void> shell_install_update(const Context& context, const Args& args, const webshell::Responder& responder) {
  auto pending = context.state<PendingUpdate>("pending", args.command());
  if (!pending) return std::unexpected(pending.error());
  auto pair = (*pending)->take();
  if (!pair) {
    answer_outcome(responder, std::unexpected(CommandError(CommandError::NoPendingUpdate{})));
    return {};
  }
  auto shared_pair = std::make_shared<PendingUpdate::Pair>(std::move(*pair));
  run_in_background(context, responder, [context, responder, state = *pending, shared_pair] {
    answer_outcome(responder, install_pair(context, *state, std::move(*shared_pair)));
  });
  return {};
}

}  // namespace vesket::desktop::commands
