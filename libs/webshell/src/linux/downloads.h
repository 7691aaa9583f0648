#pragma once
// The web views' downloads: each is saved only where the user chooses in a
// save dialog (webshell/downloads.h), never written on the engine's own.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "../app_core.h"

namespace webshell::gtk {

class Downloads {
 public:
  // `label_of` names the window of a web view ("" when it is none of ours); `may_save` says whether
  // the view's page may start a download now (a user action asked for it). A download it may not
  // start is cancelled before any dialog, and reported to no one.
  Downloads(detail::AppCore& core, std::function<std::string(WebKitWebView*)> label_of,
            std::function<bool(WebKitWebView*)> may_save);
  ~Downloads();  // closes open dialogs and cancels what is still running
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Takes over every download of the context's views.
  void watch(WebKitWebContext* context);

  // Saves a document that `view`'s page asked to open in a new window (a "blob:" or "data:" address
  // of its own) through the same dialog, named "document" with the extension of its type.
  void save_opened(WebKitWebView* view, const char* uri);

  struct Transfer;

 private:
  void started(WebKitDownload* download);
  void ask(Transfer& transfer);
  void answered(Transfer& transfer, int response);
  void finished(Transfer& transfer);
  void release(Transfer& transfer);
  // Starts the download of a document of save_opened.
  void download_opened(WebKitWebView* view, const char* uri);
  // Forgets a download of save_opened; answers whether it was one.
  bool take_opened(WebKitDownload* download);

  detail::AppCore& core_;
  std::function<std::string(WebKitWebView*)> label_of_;
  std::function<bool(WebKitWebView*)> may_save_;
  WebKitWebContext* context_ = nullptr;
  std::map<WebKitDownload*, std::unique_ptr<Transfer>> transfers_;
  // Downloads started by save_opened, until the engine suggests their names.
  std::set<WebKitDownload*> opened_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace webshell::gtk
