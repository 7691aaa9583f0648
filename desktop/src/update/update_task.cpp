/*
 * Runs check, download and verify in order through one Updater built from the configuration's
 * updater section. Only after all three succeed is the pair stored in the managed PendingUpdate
 * and the main window told its version. Each failure ends the task with one report line, while
 * finding no update ends it silently.
 */
#include "update/update_task.h"

#include <cstdio>
#include <string>

#include "update/pending_update.h"
#include "update/updater.h"
#include "webshell/config.h"

namespace vesket::desktop {
namespace {

void report(const std::string& text) {
  std::string line = "update check failed: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void update_task(const webshell::AppHandle& app) {
  const auto& sections = app.config().facilities;
  // Without an updater entry the section is null JSON, which Settings::parse refuses as not an
  // object, so that case is reported too.
  const auto section = sections.is_object() && sections.contains("updater") ? sections["updater"] : nlohmann::json();
  auto updater = update::Updater::create(section, app.config().version);
  if (!updater) return report(updater.error());
  auto found = updater->check();
  if (!found) return report(found.error());
  if (!*found) return;
  update::Update update = std::move(**found);
  auto package = updater->download(update);
  if (!package) return report(package.error());
  if (auto verified = updater->verify(update, *package); !verified) return report(verified.error());
  auto pending = app.try_state<PendingUpdate>();
  if (!pending) return report("no place to keep the update: state \"pending\" is not managed");
  // Copied before the move below empties the update.
  const std::string version = update.version;
  pending->store(std::move(update), std::move(*package));
  if (auto sent = app.emit_to("main", kUpdateReadyEvent, version); !sent) report(sent.error().message);
}

void start_update_task(const webshell::AppHandle& app) {
  app.runtime().spawn([app] { update_task(app); });
}

void announce_pending_update(const webshell::AppHandle& app, std::string_view window_label, std::string_view event) {
  if (event != kUpdateReadyEvent || window_label != "main") return;
  auto pending = app.try_state<PendingUpdate>();
  if (!pending) return;
  // A failure to emit here is dropped without a report line.
  if (auto version = pending->version()) (void)app.emit_to("main", kUpdateReadyEvent, *version);
}

}  // namespace vesket::desktop
