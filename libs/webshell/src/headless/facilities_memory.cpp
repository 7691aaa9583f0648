// Desktop facilities of the headless backend: tray icons and notifications
// kept in memory (with fault seams for tests), and a single instance that is
// always the first.
#include <map>
#include <mutex>
#include <optional>

#include "../app_core.h"
#include "../facilities.h"
#include "webshell/testing.h"

namespace webshell::detail {
namespace memory {

// Icons are kept by id with no lock. A fault set for an operation by fail_tray_operation makes
// that operation fail before it changes anything.
class MemoryTrayHost final : public TrayHost {
 public:
  std::expected<void, Error> create(TrayIconOptions options) override {
    if (auto failure = fault("create")) return std::unexpected(*failure);
    TraySnapshot snapshot{options.tooltip, options.menu, options.menu_on_left_click, false};
    // emplace keeps an existing icon of the same id unchanged, yet create still reports success.
    icons_.emplace(options.id, std::move(snapshot));
    return {};
  }
  bool has(std::string_view id) const override { return icons_.contains(std::string(id)); }
  std::expected<void, Error> set_menu(std::string_view id, const Menu& menu) override {
    if (auto failure = fault("set_menu")) return std::unexpected(*failure);
    // at throws std::out_of_range for an id never created; callers check with has first.
    icons_.at(std::string(id)).menu = menu;
    return {};
  }
  std::expected<void, Error> set_tooltip(std::string_view id, std::string_view text) override {
    if (auto failure = fault("set_tooltip")) return std::unexpected(*failure);
    icons_.at(std::string(id)).tooltip = std::string(text);
    return {};
  }
  std::expected<TraySnapshot, Error> snapshot(std::string_view id) const override {
    // Never answers with an Error: an unknown id throws, as in set_menu and set_tooltip.
    return icons_.at(std::string(id));
  }

  std::map<std::string, Error, std::less<>> faults;

 private:
  [[nodiscard]] std::optional<Error> fault(std::string_view operation) const {
    // Keys are the operation names passed above, "create", "set_menu" and "set_tooltip"; has and
    // snapshot never consult faults.
    if (auto it = faults.find(operation); it != faults.end()) return it->second;
    return std::nullopt;
  }
  std::map<std::string, TraySnapshot> icons_;
};

// Records every shown notification; the testing helpers below take the same mutex before reading
// or setting failure and shown.
class MemoryNotifier final : public Notifier {
 public:
  std::expected<void, Error> show(const Notification& notification) override {
    std::lock_guard lock(mutex);
    // While a failure is set, every show fails and nothing is recorded.
    if (failure) return std::unexpected(*failure);
    shown.push_back(notification);
    return {};
  }
  std::mutex mutex;
  std::optional<Error> failure;
  std::vector<Notification> shown;
};

}  // namespace memory

std::unique_ptr<TrayHost> make_tray_host(AppCore&) { return std::make_unique<memory::MemoryTrayHost>(); }
std::unique_ptr<Notifier> make_notifier(AppCore&) { return std::make_unique<memory::MemoryNotifier>(); }

// The headless process always counts as the first instance and never calls the handler.
std::expected<InstanceClaim, Error> claim_single_instance(AppCore&, SecondInstanceHandler) {
  return InstanceClaim{InstanceRole::first, nullptr};
}

}  // namespace webshell::detail

namespace webshell::testing {

// Creates the tray host if none exists yet, so a fault can be set before the first tray call. An
// empty error clears the fault, and a host that is not the memory one is left alone.
void fail_tray_operation(const AppHandle& app, std::string_view operation, std::optional<Error> error) {
  auto* core = app.core();
  if (!core) return;
  if (!core->facilities.trays) core->facilities.trays = detail::make_tray_host(*core);
  auto* host = dynamic_cast<detail::memory::MemoryTrayHost*>(core->facilities.trays.get());
  if (!host) return;
  if (error) {
    host->faults.insert_or_assign(std::string(operation), *error);
  } else {
    host->faults.erase(std::string(operation));
  }
}

// Unlike trays, nothing is created here: with no notifier yet the call does nothing.
void fail_notifications(const AppHandle& app, std::optional<Error> error) {
  auto* core = app.core();
  if (!core || !core->facilities.notifier) return;
  if (auto* notifier = dynamic_cast<detail::memory::MemoryNotifier*>(core->facilities.notifier.get())) {
    std::lock_guard lock(notifier->mutex);
    notifier->failure = std::move(error);
  }
}

// Returns a copy taken under the lock; empty without a core, without a notifier, or with a
// notifier that is not the memory one.
std::vector<Notification> shown_notifications(const AppHandle& app) {
  auto* core = app.core();
  if (!core || !core->facilities.notifier) return {};
  if (auto* notifier = dynamic_cast<detail::memory::MemoryNotifier*>(core->facilities.notifier.get())) {
    std::lock_guard lock(notifier->mutex);
    return notifier->shown;
  }
  return {};
}

}  // namespace webshell::testing
