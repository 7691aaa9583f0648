#pragma once
// Requests to end the program from outside it, while the loop runs: SIGTERM (what a session manager,
// logind at the end of a login, or `kill` sends), SIGINT (Ctrl+C in a terminal), SIGHUP (the terminal or
// the login it belongs to went away), and the session bus closing (the user's desktop session ended).
// Each ends the loop as the program's own quit does, with status 0, so that everything the program
// does after its loop (closing what it holds open) still happens. The signals are taken by GLib's own
// handler, which only wakes the loop; nothing else runs inside the handler.

#include <gio/gio.h>

#include <vector>

namespace webshell::gtk {

class GtkBackend;

class SessionEnd {
 public:
  explicit SessionEnd(GtkBackend& backend);
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

 private:
  std::vector<guint> sources_;
  GDBusConnection* bus_ = nullptr;
  gulong closed_handler_ = 0;
};

}  // namespace webshell::gtk
