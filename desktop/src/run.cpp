#include "desktop/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>

#include "commands/shell.h"
#include "desktop/config.h"
#include "desktop/device_registry.h"
#include "desktop/dispatcher.h"
#include "update/update_task.h"
#include "shell/desktop_shell.h"
#include "shell/downloads.h"
#include "webshell/app.h"

// The exported page, embedded at build time (generated source).
std::span<const webshell::EmbeddedAsset> vesket_page_assets();

namespace vesket::desktop {
namespace {

constexpr std::size_t kConfigStackSize = 0x800000;  // 8 MiB

struct ConfigJob {
  std::optional<webshell::Config> config;
  bool panicked = false;
};

void* build_config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->config = build_config(vesket_page_assets());
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
webshell::Config build_config_on_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigStackSize) != 0 ||
      pthread_create(&thread, &attr, build_config_thread, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(1);
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "config-builder");
  pthread_join(thread, nullptr);
  if (job.panicked || !job.config) {
    std::fputs("building the generated configuration panicked during creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.config);
}

}  // namespace

int run() {
  webshell::Config config = build_config_on_thread();
  // The local run against the test server (scripts/run) names that server's certificate; it is trusted
  // for the loopback address only.
  if (const char* cert = std::getenv("VESKET_TRUST_CERT"); cert != nullptr && *cert != '\0') {
    config.trusted_certificates.push_back({"127.0.0.1", cert});
  }
  const bool updates = commands::has_updater_config(config);
  (void)updates;  // the updater facility is registered only when configured

  webshell::Builder builder;
  // Facilities, in this order: single instance, desktop notifications, window state (everything but
  // visibility: flags 55), and the updater only when the configuration has an updater section.
  builder.single_instance(shell::on_second_instance);
  builder.notifications();
  builder.window_state({".window-state.json", 55});
  // States that exist before the application is built: Linker, ShellState, PendingUpdate.
  if (auto states = manage_run_states(builder); !states) {
    std::fprintf(stderr, "%s\n", states.error().c_str());
    return 1;
  }
  builder.setup([](webshell::AppHandle& app) { return setup(app); });
  // A page that subscribes to the update announcement late (or after a reload) is told again.
  builder.on_listen([](webshell::AppHandle& app, std::string_view label, std::string_view event) {
    announce_pending_update(app, label, event);
  });
  // Window events (close hides to the tray) and menu events are handled by the desktop integration.
  builder.on_menu_event(shell::on_menu_event);
  builder.on_window_event(shell::on_window_event);
  // Files the page downloads are saved where the user chooses; the outcome is told in a notification.
  builder.downloads({shell::save_dialog_title, shell::on_download_outcome});

  builder.invoke_handler([](webshell::InvokeCall& call) {
    Context context{call.app, &webshell::Runtime::shared()};
    return dispatch(context, call);
  });

  auto built = builder.build(std::move(config));
  if (!built) {
    std::fprintf(stderr, "the app failed to start: %s\n", built.error().message.c_str());
    return 1;
  }
  auto status = built->run();
  // The loop has ended (the tray's quit, a signal, the end of the session): every open device is
  // closed, which moves its write-ahead log into its database file.
  if (auto registry = built->handle().try_state<DeviceRegistry>()) registry->close_all();
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 1;
  }
  return *status;
}

}  // namespace vesket::desktop
