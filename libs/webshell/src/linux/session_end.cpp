#include "session_end.h"

#include <glib-unix.h>

#include <csignal>

#include "gtk_backend.h"

namespace webshell::gtk {

SessionEnd::SessionEnd(GtkBackend& backend) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<GtkBackend*>(data)->quit(0);
          return G_SOURCE_CONTINUE;
        },
        &backend));
  }
  // The shared session connection (the tray, notifications and the single-instance name use it) would
  // otherwise end the process by raising SIGTERM from its own thread when the bus goes; the loop is
  // told here instead, on the main thread.
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (bus_) {
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    closed_handler_ =
        g_signal_connect(bus_, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                           static_cast<GtkBackend*>(data)->quit(0);
                         }),
                         &backend);
    // A bus that closed before the handler was connected sends no signal.
    if (g_dbus_connection_is_closed(bus_)) backend.quit(0);
  }
}

SessionEnd::~SessionEnd() {
  for (guint source : sources_) g_source_remove(source);
  if (bus_) {
    if (closed_handler_) g_signal_handler_disconnect(bus_, closed_handler_);
    g_object_unref(bus_);
  }
}

}  // namespace webshell::gtk
