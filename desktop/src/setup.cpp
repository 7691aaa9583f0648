#include "desktop/device_registry.h"
#include "desktop/linker.h"
#include "commands/shell.h"
#include "desktop/run.h"
#include "keychain/keychain.h"
#include "update/pending_update.h"
#include "update/update_task.h"
#include "shell/desktop_shell.h"
#include "shell/shell_state.h"
#include "webshell/config.h"
#include "webshell/credential_store.h"
#include "webshell/private_files.h"

namespace vesket::desktop {

std::expected<void, std::string> manage_run_states(webshell::Builder& builder) {
  auto linker = Linker::create();
  if (!linker) return std::unexpected(linker.error());
  builder.manage(std::shared_ptr<Linker>(std::move(*linker)));
  builder.manage(std::make_shared<shell::ShellState>());
  builder.manage(std::make_shared<PendingUpdate>());
  return {};
}

std::expected<void, webshell::Error> setup(webshell::AppHandle& app) {
  auto data_dir = app_data_dir(app.config().identifier);
  if (!data_dir) return std::unexpected(data_dir.error());
  // Folders an older run left readable by others become the user's alone (neither is made here).
  webshell::tighten_private(*data_dir);
  webshell::tighten_private(*data_dir / "devices");
  // One credential-store handle for the whole process; the keychain holds a reference to it.
  auto store = app.try_state<webshell::CredentialStore>();
  if (!store) {
    app.manage(webshell::open_credential_store(app.config().identifier));
    store = app.try_state<webshell::CredentialStore>();
  }
  app.manage(std::make_shared<Keychain>(store));
  app.manage(std::make_shared<DeviceRegistry>(*data_dir / "devices", store));
  // The tray icon "main", from the embedded image and the default labels.
  if (auto tray = shell::create_main_tray(app); !tray) return std::unexpected(tray.error());
  if (commands::has_updater_config(app.config())) start_update_task(app);
  return {};
}

}  // namespace vesket::desktop
