#!/usr/bin/python3
"""The real desktop window against the local test server: a message that comes into the open chat while
the window is closed to the tray or minimised is delivered but not read (the unread count shows it) until
the window shows again; and a server that stops (SIGSTOP) is noticed: the list's offline strip shows
while it is stopped and goes once it runs again.

scripts/test runs it (a ctest of the native stage, beside the other window tests, one at a time). By
hand, after scripts/build (which makes build/desktop/vesket-desktop-e2e, the program around a page
exported for https://127.0.0.1:47613):
  xvfb-run -a dbus-run-session -- bash scripts/with-desktop-session /usr/bin/python3 tests/e2e/unseen_window_test.py
window_support.py names the settings (VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, SCREENSHOT_DIR).
"""
import json
import os
import re
import signal
import subprocess
import unittest

from gi.repository import GLib
from window_support import TestServer, screenshot, text_of, wait_until, window_session
from desktop_shell_test import request_close

AR_NAME = text_of("brand.ts", "nameAr")


class UnseenWindowTest(unittest.TestCase):
    def setUp(self):
        self.server = TestServer()
        self.addCleanup(self.server.close)
        self.s = window_session(self.server)
        self.addCleanup(self.s.close)

    def signed_in(self, me, first_row):
        s = self.s
        s.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.main = s.window_id()
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        s.eval("localStorage.setItem('zelk.user', %s); localStorage.setItem('zelk.lang', 'ar'); location.reload(); 1"
               % json.dumps(me["userId"]))
        wait_until("the chat list", lambda: self.has("chat-row-" + first_row), timeout=90)

    def has(self, testid):
        return self.s.eval("document.querySelector('[data-testid=\"%s\"]') !== null" % testid)

    def click_testid(self, testid):
        """A real click in the middle of the element, once it has stopped moving."""
        where = ("(() => { const e = document.querySelector('[data-testid=\"%s\"]'); if (!e) return null;"
                 " const r = e.getBoundingClientRect(); return [Math.round(r.x + r.width / 2),"
                 " Math.round(r.y + r.height / 2)] })()" % testid)
        spots = [self.s.eval(where)]
        while len(spots) < 2 or spots[-1] != spots[-2]:
            spots.append(wait_until("the element", lambda: self.s.eval(where)))
        x, y = spots[-1]
        subprocess.run(["xdotool", "windowactivate", "--sync", self.main], check=False, capture_output=True)
        subprocess.run(["xdotool", "mousemove", "--window", self.main, str(x), str(y), "click", "1"], check=True)

    def unread_in_tooltip(self):
        """The unread count the tray tooltip shows (the number is isolated for the text's direction), or 0."""
        tip = self.s.item_property("ToolTip")[2].replace("\u2068", "").replace("\u2069", "")
        match = re.match(re.escape(AR_NAME) + r" · (\d+) ", tip)
        return int(match.group(1)) if match else 0

    def test_a_message_in_the_open_chat_is_read_only_once_the_window_shows(self):
        s, server = self.s, self.server
        me = server.user("Me")
        sara = server.user("Sara")
        chat = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=sara["token"])

        def send(body, client_id):
            return server.call("POST", "/chats/%s/messages" % chat["id"], {"body": body, "clientId": client_id},
                               token=sara["token"])

        def marks():
            """What Sara's side knows of the desktop user: (delivered through, read through)."""
            listed = [c for c in server.call("GET", "/chats", token=sara["token"]) if c["id"] == chat["id"]][0]
            return listed["peerDeliveredSeq"], listed["peerReadSeq"]

        first = send("مرحبا", "s-1")
        self.signed_in(me, chat["id"])

        def opened():
            if s.eval("location.pathname") != "/chat/" + chat["id"] and self.has("chat-row-" + chat["id"]):
                self.click_testid("chat-row-" + chat["id"])
            return s.eval("location.pathname") == "/chat/" + chat["id"]
        wait_until("the chat", opened, timeout=60)
        wait_until("the open chat read", lambda: marks()[1] == first["seq"], timeout=60)
        wait_until("no unread", lambda: self.unread_in_tooltip() == 0)

        # Closed to the tray: the page is hidden, the message is delivered and counted, not read.
        request_close(self.main)
        wait_until("the window to hide", lambda: not s.visible_windows())
        wait_until("the page hidden", lambda: s.eval("document.visibilityState") == "hidden")
        hidden = send("while hidden", "s-2")
        wait_until("the delivery report", lambda: marks()[0] == hidden["seq"], timeout=60)
        wait_until("the unread count", lambda: self.unread_in_tooltip() == 1, timeout=60)
        self.assertEqual(marks()[1], first["seq"], "nothing read while the window is hidden")

        # Shown again from the tray: now it is read, and the count goes.
        s.call(s.item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (0, 0)))
        wait_until("the window to show", lambda: s.visible_windows())
        wait_until("the read report", lambda: marks()[1] == hidden["seq"], timeout=60)
        wait_until("no unread", lambda: self.unread_in_tooltip() == 0, timeout=60)

        # Minimised: the same.
        subprocess.run(["xdotool", "windowminimize", "--sync", self.main], check=True)
        self.assertEqual(s.wm_state(self.main), "Iconic")
        wait_until("the page hidden", lambda: s.eval("document.visibilityState") == "hidden")
        minimised = send("while minimised", "s-3")
        wait_until("the delivery report", lambda: marks()[0] == minimised["seq"], timeout=60)
        wait_until("the unread count", lambda: self.unread_in_tooltip() == 1, timeout=60)
        self.assertEqual(marks()[1], hidden["seq"], "nothing read while the window is minimised")
        subprocess.run(["xdotool", "windowactivate", "--sync", self.main], check=True)
        wait_until("the page visible", lambda: s.eval("document.visibilityState") == "visible")
        wait_until("the read report", lambda: marks()[1] == minimised["seq"], timeout=60)
        wait_until("no unread", lambda: self.unread_in_tooltip() == 0, timeout=60)

    def test_a_stopped_server_is_noticed_and_its_return_too(self):
        s, server = self.s, self.server
        me = server.user("Me")
        sara = server.user("Sara")
        chat = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=sara["token"])
        server.call("POST", "/chats/%s/messages" % chat["id"], {"body": "مرحبا", "clientId": "s-1"},
                    token=sara["token"])
        self.signed_in(me, chat["id"])
        wait_until("online", lambda: not self.has("offline"), timeout=60)

        # The server's processes stop: its sockets stay open, and nothing answers on them.
        os.killpg(server.proc.pid, signal.SIGSTOP)
        stopped = True
        try:
            wait_until("the offline strip", lambda: self.has("offline"), timeout=90)
            screenshot(s, "window-server-stopped-ar")
            os.killpg(server.proc.pid, signal.SIGCONT)
            stopped = False
        finally:
            if stopped:
                os.killpg(server.proc.pid, signal.SIGCONT)
        wait_until("online again", lambda: not self.has("offline"), timeout=120)


if __name__ == "__main__":
    unittest.main()
