#!/usr/bin/python3
"""The real desktop window keeps no message text in the clear on disk: after a session with messages
queued (one plain chat's sends refused by the server, one end-to-end chat's sends left hanging) and
messages received and cached, no file under the program's home (its data folder with the webview's
local storage, its cache folder, everything else it wrote) holds any of those texts, in UTF-8 or
UTF-16. The stored entries open with the data key from the keyring, and a restart shows the queued
messages again.

scripts/test runs it (a ctest of the native stage, beside the other window tests, one at a time). By
hand, after scripts/build:
  xvfb-run -a dbus-run-session -- /usr/bin/python3 tests/e2e/storage_window_test.py
window_support.py names the settings (VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, SCREENSHOT_DIR).
"""
import json
import os
import subprocess
import time
import unittest

from window_support import PageEval, TestServer, screenshot, stored_text, wait_until, window_session

CACHED_AR = "رسالة مستلمة محفوظة ٧٣١"
CACHED_EN = "received-and-cached-7c1f"
QUEUED_PLAIN = "queued-refused-4d2a"
QUEUED_MLS = "queued-hanging-9e6b"
TEXTS = [CACHED_AR, CACHED_EN, QUEUED_PLAIN, QUEUED_MLS]


def files_holding(top, needles):
    """{needle: [paths]} of the files under TOP whose bytes hold the needle in UTF-8 or UTF-16."""
    forms = {n: [n.encode(enc) for enc in ("utf-8", "utf-16-le", "utf-16-be")] for n in needles}
    found = {n: [] for n in needles}
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            for n, encoded in forms.items():
                if any(e in data for e in encoded):
                    found[n].append(os.path.relpath(path, top))
    return found


class StoredTextsWindowTest(unittest.TestCase):
    def setUp(self):
        self.server = TestServer()
        self.addCleanup(self.server.close)
        self.s = window_session(self.server)
        self.addCleanup(self.s.close)

    def click(self, testid):
        s = self.s
        box = s.eval("(() => { const r = document.querySelector('[data-testid=\"%s\"]').getBoundingClientRect();"
                     " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] })()" % testid)
        window = s.window_id()
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, capture_output=True)
        subprocess.run(["xdotool", "mousemove", "--window", window, str(box[0]), str(box[1]), "click", "1"], check=True)

    def has(self, testid):
        return self.s.eval("document.querySelector('[data-testid=\"%s\"]') !== null" % testid)

    def open_chat(self, chat_id):
        """Opens the chat from the list, as a click on its row."""
        s = self.s
        clicked = [0.0]

        def opened():
            # The list may still move under the pointer while it fills: the row is clicked again.
            if s.eval("location.pathname") != "/chat/" + chat_id:
                if time.monotonic() - clicked[0] > 2:
                    clicked[0] = time.monotonic()
                    self.click("chat-row-%s" % chat_id)
                return False
            return self.has("composer-input")
        wait_until("the composer of " + chat_id, opened, timeout=90)

    def send_in(self, chat_id, text):
        """Opens the chat from the list and sends TEXT through the composer, typed on the keyboard."""
        s = self.s
        self.open_chat(chat_id)
        self.click("composer-input")
        wait_until("the focus in the composer",
                   lambda: s.eval("document.activeElement?.getAttribute('data-testid') === 'composer-input'"))
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        wait_until("the typed text", lambda: s.eval(
            "document.querySelector('[data-testid=\"composer-input\"]').value") == text)
        self.click("send")

    def queued(self, user):
        items = json.loads(stored_text(self.s, user, "zelk.outbox." + user) or "[]")
        return [i.get("body") for i in items]

    def test_queued_and_cached_texts_are_not_in_the_clear_in_any_file(self):
        s, server = self.s, self.server
        me = server.user("Me")
        sara = server.user("Sara")
        ahmad = server.user("Ahmad")
        plain = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=sara["token"])
        secure = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=ahmad["token"])
        server.call("POST", "/mls/chats/%s/migrate" % secure["id"], token=ahmad["token"])
        for i, body in enumerate([CACHED_AR, CACHED_EN]):
            server.call("POST", "/chats/%s/messages" % plain["id"], {"body": body, "clientId": "s-%d" % i},
                        token=sara["token"])
        # The plain chat's sends are refused (and retried); the end-to-end chat's never answer, sent sealed or not.
        server.call("POST", "/__control/net/rules", {"rules": [
            {"method": "POST", "path": "/chats/%s/messages" % plain["id"], "action": "fail", "status": 503},
            {"method": "POST", "path": "/chats/%s/messages" % secure["id"], "action": "hang"},
            {"method": "POST", "path": "/sealed/chats/%s/messages" % secure["id"], "action": "hang"},
        ]})

        s.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        s.eval("localStorage.setItem('zelk.user', %s); localStorage.setItem('zelk.lang', 'ar'); location.reload(); 1"
               % json.dumps(me["userId"]))
        wait_until("the chat list", lambda: self.has("chat-row-" + plain["id"]) and self.has("chat-row-" + secure["id"]),
                   timeout=90)

        user = me["userId"]
        self.send_in(plain["id"], QUEUED_PLAIN)
        wait_until("the cached messages", lambda: CACHED_EN in (stored_text(
            s, user, "zelk.cache.msgs.%s.%s" % (user, plain["id"])) or ""), timeout=90)
        self.send_in(secure["id"], QUEUED_MLS)
        wait_until("both messages queued", lambda: {QUEUED_PLAIN, QUEUED_MLS} <= set(self.queued(user)), timeout=90)
        self.assertIn(CACHED_AR, stored_text(s, user, "zelk.cache.msgs.%s.%s" % (user, plain["id"])))
        self.assertIn(CACHED_EN, stored_text(s, user, "zelk.cache.chats." + user), "the list's last message")
        screenshot(s, "window-queued-ar")

        # Quit from the tray menu, so that the webview writes out everything it holds.
        s.click_menu(s.QUIT)
        self.assertEqual(s.app.wait(120), 0)

        found = files_holding(s.home, TEXTS + [user])
        self.assertTrue(found[user], "the search reads the webview's storage: the user id stored in the clear is found")
        for text in TEXTS:
            self.assertEqual(found[text], [], "%r is in the clear in %s" % (text, found[text]))

        # The next start opens what was stored: the queued messages are there again.
        s.start()
        s.eval = PageEval(s)
        wait_until("the chat list again", lambda: self.has("chat-row-" + plain["id"]), timeout=90)
        self.open_chat(plain["id"])
        wait_until("the queued message shown again", lambda: QUEUED_PLAIN in s.eval("document.body.innerText"),
                   timeout=90)
        self.assertTrue({QUEUED_PLAIN, QUEUED_MLS} <= set(self.queued(user)))


if __name__ == "__main__":
    unittest.main()
