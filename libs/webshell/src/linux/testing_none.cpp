// The headless backend's test seams do nothing here.
#include "webshell/testing.h"

namespace webshell::testing {

void fail_tray_operation(const AppHandle&, std::string_view, std::optional<Error>) {}
void fail_notifications(const AppHandle&, std::optional<Error>) {}
std::vector<Notification> shown_notifications(const AppHandle&) { return {}; }

}  // namespace webshell::testing
