#pragma once
// The background update: once per start, check → download → verify → keep in PendingUpdate → tell the
// page with "desktop:update-ready". Every failure is one standard-error line "update check failed: …".

#include <string_view>

#include "webshell/app_handle.h"

namespace vesket::desktop {

inline constexpr std::string_view kUpdateReadyEvent = "desktop:update-ready";

// Runs the whole task on the calling thread.
void update_task(const webshell::AppHandle& app);

// Starts the task on the application's runtime; nothing waits for it.
void start_update_task(const webshell::AppHandle& app);

// Called when the page of `window_label` subscribes to `event`: a page that subscribes to
// "desktop:update-ready" after the announcement (or after a reload) is told the waiting version again.
void announce_pending_update(const webshell::AppHandle& app, std::string_view window_label, std::string_view event);

}  // namespace vesket::desktop
