// The notifier of the Windows backend, and its (empty) test seams.
//
// Desktop notifications on Windows are toasts, reached through WinRT; this build does not have them yet
// (docs/windows.md says how they plug in here), so a notification is refused with a clear error rather
// than reported as shown.
#include "../facilities.h"

#include "../app_core.h"
#include "webshell/testing.h"

namespace webshell::detail {
namespace {

class NoToasts final : public Notifier {
 public:
  std::expected<void, Error> show(const Notification&) override {
    return std::unexpected(
        Error{"notification", "this build cannot show desktop notifications on Windows yet"});
  }
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(AppCore&) {
  return std::make_unique<NoToasts>();
}

}  // namespace webshell::detail

namespace webshell::testing {

void fail_tray_operation(const AppHandle&, std::string_view, std::optional<Error>) {}
void fail_notifications(const AppHandle&, std::optional<Error>) {}
std::vector<Notification> shown_notifications(const AppHandle&) {
  return {};
}

}  // namespace webshell::testing
