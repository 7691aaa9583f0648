/*
 * Picks texts for a download's outcome by the page's language and turns the outcome into two
 * messages: a desktop notification and a notice for the download's window. download_notice takes
 * its title and body from download_notification, so the two always agree. on_download_outcome
 * shows the notice at once and queues the notification on the runtime.
 */
#include "shell/downloads.h"

#include <optional>

namespace vesket::desktop::shell {
namespace {

struct DownloadTexts {
  const char* dialog_title;
  const char* saved;
  const char* not_saved;
};

constexpr DownloadTexts kEnglish{"Save file", "File saved", "The file couldn't be saved"};
constexpr DownloadTexts kArabic{"حفظ الملف", "تم حفظ الملف", "تعذّر حفظ الملف"};
constexpr DownloadTexts kKurdish{"پاشەکەوتکردنی فایل", "فایلەکە پاشەکەوت کرا", "فایلەکە پاشەکەوت نەکرا"};

// Only the exact tags "ar" and "ckb" match, so "ar-IQ" or "AR" fall through to English.
const DownloadTexts& texts_for(std::string_view page_language) {
  if (page_language == "ar") return kArabic;
  if (page_language == "ckb") return kKurdish;
  return kEnglish;
}

// A path or file name keeps its own (left-to-right) order inside right-to-left text.
std::string isolated(const std::string& text) {
  // U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE bracket the text, so its
  // direction is worked out apart from the surrounding sentence.
  return "\u2068" + text + "\u2069";
}

}  // namespace

std::string save_dialog_title(std::string_view page_language) {
  return texts_for(page_language).dialog_title;
}

std::optional<webshell::Notification> download_notification(const webshell::DownloadOutcome& outcome) {
  const DownloadTexts& texts = texts_for(outcome.page_language);
  switch (outcome.result) {
    case webshell::DownloadOutcome::Result::saved:
      return webshell::Notification{texts.saved, isolated(outcome.path)};
    case webshell::DownloadOutcome::Result::failed:
      // With an empty path the download's name is shown instead, and the error follows on its own
      // line.
      return webshell::Notification{
          texts.not_saved,
          isolated(outcome.path.empty() ? outcome.name : outcome.path) + "\n" + outcome.error};
    case webshell::DownloadOutcome::Result::cancelled:
      return std::nullopt;
  }
  // Reached only for a result outside the three enumerators.
  return std::nullopt;
}

std::optional<webshell::WindowNotice> download_notice(const webshell::DownloadOutcome& outcome) {
  auto notification = download_notification(outcome);
  if (!notification) return std::nullopt;
  return webshell::WindowNotice{
      .title = std::move(notification->title),
      .body = std::move(notification->body),
      .right_to_left = outcome.page_language == "ar" || outcome.page_language == "ckb",
      .error = outcome.result == webshell::DownloadOutcome::Result::failed,
  };
}

void on_download_outcome(webshell::AppHandle& app, const webshell::DownloadOutcome& outcome) {
  if (auto notice = download_notice(outcome); notice && !outcome.window_label.empty()) {
    (void)app.show_window_notice(outcome.window_label, *notice);  // a window that is gone shows nothing
  }
  auto notification = download_notification(outcome);
  if (!notification) return;
  app.runtime().spawn([app, notification = std::move(*notification)] { (void)app.notify(notification); });
}

}  // namespace vesket::desktop::shell
