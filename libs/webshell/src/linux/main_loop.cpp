// The GTK backend's life and the GLib main loop: the first event, quitting
// and tasks posted to the main thread.
#include <malloc.h>

#include <memory>
#include <thread>

#include "engine.h"
#include "gtk_backend.h"
#include "session_end.h"

namespace webshell::gtk {

GtkBackend::GtkBackend(detail::AppCore& core) : core_(core), main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
  downloads_.reset();  // open save dialogs close, downloads still running stop
  alive_.reset();
  if (first_event_source_) g_source_remove(first_event_source_);
  for (auto& [label, window] : windows_) {
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    if (window->view) g_signal_handlers_disconnect_by_data(window->view, window.get());
    gtk_widget_destroy(GTK_WIDGET(window->window));
  }
  windows_.clear();
  if (context_) g_object_unref(context_);
}

int GtkBackend::run_loop() {
  main_thread_ = std::this_thread::get_id();
  // Higher priority than anything posted earlier: windows and the set-up
  // hook come first.
  first_event_source_ = g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(self);
        backend->first_event_source_ = 0;
        backend->core_.first_event();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  if (!quit_code_) {
    const SessionEnd session_end(*this);
    running_ = true;
    gtk_main();
    running_ = false;
  }
  return quit_code_.value_or(0);
}

void GtkBackend::quit(int code) {
  // May run after this backend is gone (an exit queued from a worker while
  // the program was already ending): the weak token says so.
  struct Request {
    std::weak_ptr<bool> alive;
    GtkBackend* backend;
    int code;
  };
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        std::unique_ptr<Request> request(static_cast<Request*>(p));
        if (request->alive.expired()) return G_SOURCE_REMOVE;
        auto* self = request->backend;
        if (!self->quit_code_) {
          self->quit_code_ = request->code;
          if (self->running_) gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      new Request{alive_, this, code});
}

void GtkBackend::post(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkBackend::post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool GtkBackend::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

}  // namespace webshell::gtk

namespace webshell::detail {

std::expected<std::unique_ptr<Backend>, Error> make_backend(AppCore& core) {
  // Every thread that allocates gets a heap of its own by default, up to eight per core, and each
  // keeps what it once held: the command workers, GTK's, D-Bus's and the engine's threads left a few
  // MiB spread over a dozen heaps at idle. Two heaps serve this process's light, short allocations.
  mallopt(M_ARENA_MAX, 2);
  gtk::engine::prepare_process();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(Error{"gtk", "gtk could not be initialised (no display?)"});
  }
  return std::make_unique<gtk::GtkBackend>(core);
}

}  // namespace webshell::detail
