#include "downloads.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <system_error>

#include "../download_names.h"
#include "scripts.h"

namespace webshell::gtk {

struct Downloads::Transfer {
  Downloads* owner = nullptr;
  WebKitDownload* download = nullptr;  // a reference of our own
  std::string window_label;
  std::string page_language;
  std::string name;
  std::string path;
  std::string error;
  bool cancelled = false;
  bool reported = false;
  GtkFileChooserNative* dialog = nullptr;
  GCancellable* language_query = nullptr;
};

namespace {

namespace fs = std::filesystem;

// Anything at that path, a dangling link included, takes the name.
bool taken(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// The user's Downloads folder, or the home folder where there is none.
fs::path downloads_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::error_code error;
  if (downloads && fs::is_directory(downloads, error)) return downloads;
  return g_get_home_dir();
}

// An opened document's address names nothing ("blob:" + a random id, or the data itself): the
// file is "document" with the extension of the type the page gave the object.
std::string opened_name(WebKitURIResponse* response) {
  static constexpr std::pair<std::string_view, std::string_view> extensions[] = {
      {"application/pdf", ".pdf"}, {"image/png", ".png"},   {"image/jpeg", ".jpg"}, {"image/gif", ".gif"},
      {"image/webp", ".webp"},     {"image/avif", ".avif"}, {"image/bmp", ".bmp"},  {"text/plain", ".txt"},
  };
  const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
  std::string type = mime ? mime : "";
  type = type.substr(0, type.find(';'));
  for (auto& c : type) c = static_cast<char>(g_ascii_tolower(c));
  for (const auto& [known, extension] : extensions) {
    if (type == known) return "document" + std::string(extension);
  }
  return "document";
}

}  // namespace

void Downloads::save_opened(WebKitWebView* view, const char* uri) {
  if (!g_str_has_prefix(uri, "blob:")) {
    download_opened(view, uri);
    return;
  }
  // The page hands its object to the engine's network process on its own channel, and a download
  // asked for from here goes there on another: on a busy machine the download could arrive first,
  // find no object and fail. A read of the object by the page goes down the page's channel after
  // the object, so once the page has its answer the download finds the object. Whatever the read
  // answers, the download is started, and a failure of its own is reported as one.
  struct Pending {
    Downloads* owner;
    std::weak_ptr<bool> alive;
    std::string uri;
  };
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "uri", "s", uri);
  webkit_web_view_call_async_javascript_function(
      view, "const answer = await fetch(uri); await answer.body?.cancel(); return answer.ok;", -1,
      g_variant_dict_end(&args), relay_world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        if (pending->alive.expired() || !*pending->alive.lock()) return;
        // A view taken out of its window meanwhile downloads nothing.
        if (!GTK_IS_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(source)))) return;
        pending->owner->download_opened(WEBKIT_WEB_VIEW(source), pending->uri.c_str());
      },
      new Pending{this, alive_, uri});
}

void Downloads::download_opened(WebKitWebView* view, const char* uri) {
  WebKitDownload* download = webkit_web_view_download_uri(view, uri);
  if (!download) return;
  opened_.insert(download);  // with the reference the engine handed over
}

bool Downloads::take_opened(WebKitDownload* download) {
  if (!opened_.erase(download)) return false;
  g_object_unref(download);
  return true;
}

Downloads::Downloads(detail::AppCore& core, std::function<std::string(WebKitWebView*)> label_of,
                     std::function<bool(WebKitWebView*)> may_save)
    : core_(core), label_of_(std::move(label_of)), may_save_(std::move(may_save)) {}

Downloads::~Downloads() {
  *alive_ = false;
  if (context_) {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
  }
  for (auto& [download, transfer] : transfers_) {
    const bool running = !transfer->reported;
    release(*transfer);
    if (running) webkit_download_cancel(download);
    g_object_unref(download);
  }
  for (WebKitDownload* download : opened_) g_object_unref(download);
}

// Lets go of everything a transfer holds but the download itself.
void Downloads::release(Transfer& t) {
  g_signal_handlers_disconnect_by_data(t.download, &t);
  if (t.language_query) {
    g_cancellable_cancel(t.language_query);  // its answer then finds nothing to do
    g_clear_object(&t.language_query);
  }
  if (t.dialog) {
    g_signal_handlers_disconnect_by_data(t.dialog, &t);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(t.dialog));
    g_clear_object(&t.dialog);
  }
}

void Downloads::watch(WebKitWebContext* context) {
  context_ = WEBKIT_WEB_CONTEXT(g_object_ref(context));
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                     static_cast<Downloads*>(self)->started(d);
                   }),
                   this);
}

void Downloads::started(WebKitDownload* download) {
  WebKitWebView* from = webkit_download_get_web_view(download);
  if (from == nullptr || !may_save_ || !may_save_(from)) {
    // No user action asked for it (a script's own download or opened document): no dialog, no file.
    take_opened(download);
    g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, const char*, gpointer) -> gboolean {
                       webkit_download_cancel(d);
                       return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
    return;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->owner = this;
  transfer->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  // Known from the start, so that a download failing before its dialog is still told in its window.
  WebKitWebView* view = webkit_download_get_web_view(download);
  transfer->window_label = view ? label_of_(view) : "";
  if (opened_.contains(download)) transfer->name = "document";
  // The engine would otherwise pick a destination itself (the suggested name in the Downloads folder);
  // answering the signal makes it wait until the user has chosen.
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload*, const char* suggested, gpointer data) -> gboolean {
                     auto* t = static_cast<Transfer*>(data);
                     t->name = t->owner->take_opened(t->download)
                                   ? opened_name(webkit_download_get_response(t->download))
                                   : detail::clean_download_name(suggested ? suggested : "");
                     t->owner->ask(*t);
                     return TRUE;
                   }),
                   transfer.get());
  g_signal_connect(
      download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
        auto* t = static_cast<Transfer*>(data);
        if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
          t->cancelled = true;
        } else if (t->error.empty()) {
          // The engine may give no words (a page's object it could not read): still a failure.
          t->error = error && error->message && *error->message ? error->message : "the download failed";
        }
      }),
      transfer.get());
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                     auto* t = static_cast<Transfer*>(data);
                     t->owner->finished(*t);
                   }),
                   transfer.get());
  transfers_.emplace(download, std::move(transfer));
}

// Learns the page's language (for the dialog's words), then shows the dialog.
void Downloads::ask(Transfer& t) {
  WebKitWebView* view = webkit_download_get_web_view(t.download);
  t.window_label = view ? label_of_(view) : "";
  if (!view) {
    answered(t, GTK_RESPONSE_CANCEL);
    return;
  }
  t.language_query = g_cancellable_new();
  webkit_web_view_evaluate_javascript(
      view, "document.documentElement.lang", -1, relay_world, nullptr, t.language_query,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the transfer is gone
        }
        auto* t = static_cast<Transfer*>(data);
        if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          t->page_language = text;
          g_free(text);
        }
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        g_clear_object(&t->language_query);

        const auto& options = t->owner->core_.facilities.downloads;
        const std::string title = options.dialog_title ? options.dialog_title(t->page_language) : "";
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(source));
        GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
        t->dialog = gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
                                                nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(t->dialog), TRUE);
        auto* chooser = GTK_FILE_CHOOSER(t->dialog);
        // Replacing a file takes the user's yes in the dialog's own question.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        const fs::path folder = downloads_folder();
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        const std::string proposed = detail::free_download_name(
            t->name, [&](const std::string& name) { return taken(folder / name); });
        gtk_file_chooser_set_current_name(chooser, proposed.c_str());
        g_signal_connect(t->dialog, "response",
                         G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer data) {
                           auto* t = static_cast<Transfer*>(data);
                           t->owner->answered(*t, response);
                         }),
                         t);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(t->dialog));
      },
      &t);
}

void Downloads::answered(Transfer& t, int response) {
  char* chosen = nullptr;
  if (t.dialog) {
    if (response == GTK_RESPONSE_ACCEPT) chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(t.dialog));
    g_signal_handlers_disconnect_by_data(t.dialog, &t);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(t.dialog));
    g_clear_object(&t.dialog);
  }
  if (!chosen) {
    t.cancelled = true;
    webkit_download_cancel(t.download);
    return;
  }
  t.path = chosen;
  char* uri = g_filename_to_uri(chosen, nullptr, nullptr);
  g_free(chosen);
  if (!uri) {
    t.error = "the chosen file name cannot be used";
    webkit_download_cancel(t.download);
    return;
  }
  // A file that is there now was there when the user chose it, and the dialog asked before replacing
  // it; a file that turns up after the choice makes the download fail rather than be replaced.
  webkit_download_set_allow_overwrite(t.download, taken(t.path));
  webkit_download_set_destination(t.download, uri);
  g_free(uri);
}

void Downloads::finished(Transfer& t) {
  if (t.reported) return;
  t.reported = true;
  DownloadOutcome outcome;
  outcome.window_label = t.window_label;
  outcome.name = t.name;
  outcome.path = t.path;
  outcome.page_language = t.page_language;
  if (!t.error.empty()) {
    outcome.result = DownloadOutcome::Result::failed;
    outcome.error = t.error;
  } else if (t.cancelled) {
    outcome.result = DownloadOutcome::Result::cancelled;
  } else {
    outcome.result = DownloadOutcome::Result::saved;
  }
  if (const auto& report = core_.facilities.downloads.on_outcome) {
    AppHandle app = core_.handle();
    report(app, outcome);
  }
  // The engine is still inside the download's signal: the transfer is let go from the loop.
  WebKitDownload* download = t.download;
  std::weak_ptr<bool> alive = alive_;
  core_.backend().post([this, alive, download] {
    if (alive.expired() || !*alive.lock()) return;
    auto it = transfers_.find(download);
    if (it == transfers_.end()) return;
    release(*it->second);
    transfers_.erase(it);
    take_opened(download);
    g_object_unref(download);
  });
}

}  // namespace webshell::gtk
