#!/usr/bin/python3
"""The real desktop window showing the signed-in chat list against the local test server: the list
painted, the Arabic labels in the tray menu and window title, the unread count following new
messages, one notification per chat, Ctrl+N opening the new-chat route; a second start showing the
picture of the list kept by the first before the page draws the list itself.

scripts/test runs it (a ctest of the native stage, beside the other window tests, one at a time). By
hand, after scripts/build (which makes build/desktop/vesket-desktop-e2e, the program around a page
exported for https://127.0.0.1:47613):
  xvfb-run -a dbus-run-session -- /usr/bin/python3 tests/e2e/chats_window_test.py
window_support.py names the settings (VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, SCREENSHOT_DIR).
"""
import json
import re
import subprocess
import unittest

from window_support import TestServer, screenshot, share_not, text_of, wait_until, window_session

AR_NAME = text_of("brand.ts", "nameAr")
AR_NEW_CHAT = text_of("ar.ts", "newChat")


class ChatListWindowTest(unittest.TestCase):
    def setUp(self):
        self.server = TestServer()
        self.addCleanup(self.server.close)
        self.s = window_session(self.server, notifications=True)
        self.addCleanup(self.s.close)

    def send(self, sender, chat_id, body, client_id):
        return self.server.call("POST", "/chats/%s/messages" % chat_id, {"body": body, "clientId": client_id},
                                token=sender["token"])

    def unread_in_tooltip(self):
        """The unread count the tray tooltip shows (the number is isolated for the text's direction), or 0."""
        tip = self.s.item_property("ToolTip")[2].replace("\u2068", "").replace("\u2069", "")
        match = re.match(re.escape(AR_NAME) + r" · (\d+) ", tip)
        return int(match.group(1)) if match else 0

    def notifications(self):
        mock = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock")
        return [c[2] for c in self.s.call(*mock, "GetCalls")[0] if c[1] == "Notify"]

    def test_signed_in_chat_list_tray_badge_notifications_and_ctrl_n(self):
        s, server = self.s, self.server
        me = server.user("Me")
        ahmad = server.user("أحمد")
        sara = server.user("Sara")
        d1 = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=ahmad["token"])
        d2 = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=sara["token"])
        self.send(ahmad, d1["id"], "السلام عليكم", "a-1")

        s.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        s.eval("localStorage.setItem('zelk.user', %s); localStorage.setItem('zelk.lang', 'ar'); location.reload(); 1"
               % json.dumps(me["userId"]))
        row = 'document.querySelector(\'[data-testid="chat-row-%s"]\') !== null'
        wait_until("the chat list", lambda: s.eval(row % d1["id"]), timeout=90)

        # The list is painted: a screenshot of the window holds more than the background. The engine
        # paints a frame after the page's script has put the row in place, so the test waits for it.
        wait_until("the list painted", lambda: share_not(screenshot(s, "window-chats-ar"), "#FAF9FE") > 0.05)
        window = s.window_id()

        # The labels in Arabic reach the tray menu and the window title.
        wait_until("the Arabic tray menu", lambda: AR_NEW_CHAT in [t for _, t in s.menu()])
        wait_until("the Arabic window title", lambda: s.window_title() == AR_NAME)

        # The unread count: one from the start, then new messages from others raise it.
        wait_until("the unread tooltip 1", lambda: self.unread_in_tooltip() == 1)
        self.assertEqual(self.notifications(), [], "the list found at start raises no notification")
        # Another window takes the focus, so that notifications are not held back for a focused page.
        other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "focus"], env=s.env)
        s.procs.append(other)
        other_window = wait_until("the other window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "Xmessage"], capture_output=True, text=True).stdout.split())[0]

        def unfocused():
            subprocess.run(["xdotool", "windowfocus", other_window], check=False)
            return s.eval("document.hasFocus()") is False
        wait_until("the page to lose the focus", unfocused, timeout=60)

        self.send(sara, d2["id"], "first", "s-1")
        self.send(sara, d2["id"], "second", "s-2")
        self.send(ahmad, d1["id"], "again", "a-2")
        wait_until("the unread tooltip 4", lambda: self.unread_in_tooltip() == 4)
        titles_now = lambda: [n[3] for n in self.notifications()]  # noqa: E731
        wait_until("a notification from each sender", lambda: {"Sara", "أحمد"} <= set(titles_now()), timeout=60)
        # One notification per chat and list update: never more than one per message, and Sara's two
        # give two only when the list saw them one at a time. A later message is the marker that every
        # notification of the earlier ones has been raised: they come in the order of the list's updates.
        self.send(ahmad, d1["id"], "marker", "a-3")
        wait_until("the marker's notification", lambda: titles_now().count("أحمد") >= 2, timeout=60)
        titles = titles_now()
        self.assertEqual(titles[-1], "أحمد", titles)
        titles = titles[:-1]
        self.assertIn(titles.count("Sara"), (1, 2), titles)
        self.assertEqual(titles.count("أحمد"), 1, titles)
        self.assertEqual(len(titles), titles.count("Sara") + titles.count("أحمد"), titles)

        # Ctrl+N in the window opens the new-chat route.
        other.terminate()

        def focused():
            subprocess.run(["xdotool", "windowfocus", window], check=False)
            return s.eval("document.hasFocus()") is True
        wait_until("the page to take the focus", focused, timeout=60)
        subprocess.run(["xdotool", "key", "ctrl+n"], check=True)
        wait_until("the new-chat route", lambda: s.eval("location.pathname") == "/new", timeout=60)

    def test_a_second_start_shows_the_kept_list_until_the_page_draws_it(self):
        s, server = self.s, self.server
        me = server.user("Me")
        sara = server.user("Sara")
        chat = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=sara["token"])
        self.send(sara, chat["id"], "صباح الخير", "s-1")
        s.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        s.eval("localStorage.setItem('zelk.user', %s); location.reload(); 1" % json.dumps(me["userId"]))
        row = 'document.querySelector(\'[data-testid="chat-row-%s"]\') !== null' % chat["id"]
        wait_until("the chat list", lambda: s.eval(row), timeout=90)
        kept = wait_until("the list's picture", lambda: s.eval(
            "localStorage.getItem('zelk.cache.startScreen.' + localStorage.getItem('zelk.user'))"), timeout=60)
        self.assertTrue(kept.startswith("zs1."), "the picture is sealed")

        # The program ends and starts again on the same profile.
        s.app.terminate()
        s.app.wait(timeout=60)
        s.start()
        wait_until("the page's own list", lambda: s.eval(row), timeout=90)
        shown = s.eval("JSON.stringify({picture: performance.getEntriesByName('start-screen-picture').length,"
                       " live: performance.getEntriesByName('start-screen-live').length})")
        self.assertEqual(json.loads(shown)["picture"], 1, "the kept list was shown first")
        wait_until("the picture gone", lambda: s.eval(
            "document.getElementById('start-screen') === null && performance.getEntriesByName('start-screen-live').length === 1"))
        wait_until("window-chats-again-ar painted", lambda: share_not(screenshot(s, "window-chats-again-ar"), "#FAF9FE") > 0.05)


if __name__ == "__main__":
    unittest.main()
