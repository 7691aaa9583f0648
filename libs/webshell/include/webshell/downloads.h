#pragma once
// Files the page downloads (a download link, or a response the view cannot
// show). The shell never writes one on its own: it asks the user where to
// save it in a save dialog that starts in the Downloads folder with the
// cleaned name (a free variant when that name is taken there), and a file is
// replaced only when the user confirms it in that dialog. The application
// words the dialog and hears how each download ended.

#include <functional>
#include <string>
#include <string_view>

namespace webshell {

class AppHandle;

struct DownloadOutcome {
  enum class Result { saved, failed, cancelled };
  std::string window_label;
  Result result = Result::saved;
  std::string name;           // the cleaned name the dialog proposed
  std::string path;           // the file chosen (empty when cancelled before a choice)
  std::string error;          // why it failed
  std::string page_language;  // the page's document language when the download began ("" unknown)
};

struct DownloadOptions {
  // The save dialog's title for a page in that language.
  std::function<std::string(std::string_view page_language)> dialog_title;
  // Told once per download, on the main thread, however it ended.
  std::function<void(AppHandle&, const DownloadOutcome&)> on_outcome;
};

}  // namespace webshell
