#pragma once
// The desktop's words for the shell's downloads: the save dialog's title, and when a file was saved or
// could not be saved, a notice in the window and a desktop notification, in the page's language.

#include <optional>
#include <string>
#include <string_view>

#include "webshell/app_handle.h"
#include "webshell/downloads.h"
#include "webshell/notifier.h"

namespace vesket::desktop::shell {

// The save dialog's title for a page in `page_language` ("ar", "ckb"; anything else is English).
[[nodiscard]] std::string save_dialog_title(std::string_view page_language);

// The notification that tells how a download ended; none for a download the user cancelled.
[[nodiscard]] std::optional<webshell::Notification> download_notification(
    const webshell::DownloadOutcome& outcome);

// The window's notice of the same outcome: the notification's texts, right to left for a page in
// Arabic or Kurdish; none for a download the user cancelled.
[[nodiscard]] std::optional<webshell::WindowNotice> download_notice(const webshell::DownloadOutcome& outcome);

// Shows download_notice(outcome) in the download's window at once, so that the user sees the outcome
// even where no notification server runs, and download_notification(outcome) off the main thread
// (the notification server may be slow).
void on_download_outcome(webshell::AppHandle& app, const webshell::DownloadOutcome& outcome);

}  // namespace vesket::desktop::shell
