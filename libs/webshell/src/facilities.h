#pragma once
// The desktop facilities each backend directory provides: tray icons, the
// notifier and the single-instance claim. Defined once per backend library.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/downloads.h"
#include "webshell/error.h"
#include "webshell/notifier.h"
#include "webshell/tray.h"

namespace webshell::detail {

class AppCore;

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  [[nodiscard]] virtual std::expected<void, Error> create(TrayIconOptions options) = 0;
  [[nodiscard]] virtual bool has(std::string_view id) const = 0;
  [[nodiscard]] virtual std::expected<void, Error> set_menu(std::string_view id, const Menu& menu) = 0;
  [[nodiscard]] virtual std::expected<void, Error> set_tooltip(std::string_view id, std::string_view text) = 0;
  [[nodiscard]] virtual std::expected<TraySnapshot, Error> snapshot(std::string_view id) const = 0;
};

// Called from any thread; implementations serialise their calls.
class Notifier {
 public:
  virtual ~Notifier() = default;
  [[nodiscard]] virtual std::expected<void, Error> show(const Notification& notification) = 0;
};

// What claiming the single instance found.
enum class InstanceRole { first, second };

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::first;
  std::unique_ptr<SingleInstance> keeper;  // holds the claim while the first process runs
};

[[nodiscard]] std::unique_ptr<TrayHost> make_tray_host(AppCore& core);
[[nodiscard]] std::unique_ptr<Notifier> make_notifier(AppCore& core);
// Claims the application's identifier for this process. When another process
// holds it, hands it this launch's arguments and answers `second`; the
// handler runs in the first process, on its main thread, for each later
// launch.
[[nodiscard]] std::expected<InstanceClaim, Error> claim_single_instance(AppCore& core,
                                                                        SecondInstanceHandler handler);

[[nodiscard]] inline Error no_tray(std::string_view id) {
  return Error{"tray", "no tray icon with id " + std::string(id)};
}

// The facilities an application registered, and what they hold at run time.
struct Facilities {
  enum class Kind { single_instance, notifications, window_state };
  std::vector<Kind> order;  // registration order
  SecondInstanceHandler on_second_instance;
  MenuEventHandler menu_events;
  DownloadOptions downloads;

  std::unique_ptr<SingleInstance> instance;
  bool second_instance = false;  // this process only forwarded its launch
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<TrayHost> trays;  // made at the first tray icon
};

}  // namespace webshell::detail
