#!/usr/bin/python3
"""The real desktop window showing the signed-in chat list against the local test server: the list
painted, the Arabic labels in the tray menu and window title, the unread count following new
messages, one notification per chat, Ctrl+N opening the new-chat route.

The executable must embed a page exported for the test server's origin, and the server is started
here on that origin's port:
  EXPO_PUBLIC_API_URL=https://127.0.0.1:47613 npx expo export --platform web --output-dir DIR
  cmake -DVESKET_APP_DIST=DIR ... && cmake --build ... --target vesket-desktop
  VESKET_DESKTOP=.../vesket-desktop VESKET_E2E_API_PORT=47613 \
    xvfb-run -a dbus-run-session -- /usr/bin/python3 tests/e2e/chats_window_test.py
"""
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "desktop", "test", "integration"))
os.environ.setdefault("INSPECTOR_EVAL", os.path.join(ROOT, "libs", "webshell", "tools", "inspector-eval.mjs"))
from desktop_shell_test import Session, wait_until  # noqa: E402

PORT = int(os.environ.get("VESKET_E2E_API_PORT", "47613"))
SHOTS = os.environ.get("SCREENSHOT_DIR")


def text_of(file, key):
    """A text of the page's string table (a one-line entry)."""
    with open(os.path.join(ROOT, "app", "src", "texts", file), encoding="utf-8") as f:
        match = re.search(r"^\s*%s: ['\"](.*)['\"],$" % key, f.read(), re.M)
    return match.group(1)


AR_NAME = text_of("brand.ts", "nameAr")
AR_NEW_CHAT = text_of("ar.ts", "newChat")


class TestServer:
    def __init__(self):
        self.cert_dir = tempfile.mkdtemp(prefix="vesket-e2e-cert-")
        self.proc = subprocess.Popen(["npm", "--prefix", os.path.join(ROOT, "testserver"), "start", "--silent"],
                                     env=dict(os.environ, PORT=str(PORT), CERT_DIR=self.cert_dir),
                                     stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.origin = "https://127.0.0.1:%d" % PORT
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("the test server did not start")
            if line.strip() == self.origin:
                break
        self.cert = os.path.join(self.cert_dir, "cert.pem")
        self.tls = ssl.create_default_context(cafile=self.cert)

    def call(self, method, path, body=None, token=None):
        headers = {"content-type": "application/json"}
        if token:
            headers["authorization"] = "Bearer " + token
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.origin + path, data=data, method=method, headers=headers)
        with urllib.request.urlopen(req, context=self.tls) as res:
            text = res.read().decode()
            return json.loads(text) if text else None

    def user(self, name):
        return self.call("POST", "/__control/users", {"name": name})

    def close(self):
        os.killpg(self.proc.pid, 15)
        self.proc.wait(10)
        self.proc.stdout.close()


class ChatListWindowTest(unittest.TestCase):
    def setUp(self):
        self.server = TestServer()
        self.addCleanup(self.server.close)
        self.s = Session(watcher=True, notifications=True)
        self.addCleanup(self.s.close)
        s = self.s
        # An unlocked keyring on the session's bus holds the session token.
        s.env["XDG_RUNTIME_DIR"] = os.path.join(s.home, "run")
        os.makedirs(s.env["XDG_RUNTIME_DIR"], mode=0o700)
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=s.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        s.procs.append(keyring)
        keyring.stdin.write(b"vesket-test")
        keyring.stdin.close()
        wait_until("the keyring", lambda: s.has_owner("org.freedesktop.secrets"))
        s.env.update(WEBSHELL_CREDENTIAL_STORE="secret-service", VESKET_TRUST_CERT=self.server.cert)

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
        wait_until("the chat list", lambda: s.eval(row % d1["id"]), timeout=30)

        # The list is painted: a screenshot of the window holds more than the background.
        window = wait_until("the main window", lambda: s.window_id())
        shot = os.path.join(SHOTS or s.home, "window-chats-ar.png")
        subprocess.run(["import", "-window", window, shot], check=True)
        share = float(subprocess.run(["convert", shot, "-fill", "black", "-fuzz", "2%", "+opaque", "#FAF9FE",
                                      "-fill", "white", "-opaque", "#FAF9FE", "-colorspace", "gray",
                                      "-format", "%[fx:1-mean]", "info:"],
                                     capture_output=True, text=True, check=True).stdout)
        self.assertGreater(share, 0.05)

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
        wait_until("the page to lose the focus", unfocused, timeout=10)

        self.send(sara, d2["id"], "first", "s-1")
        self.send(sara, d2["id"], "second", "s-2")
        self.send(ahmad, d1["id"], "again", "a-2")
        wait_until("the unread tooltip 4", lambda: self.unread_in_tooltip() == 4)
        # One notification per chat and list update: never more than one per message, and Sara's two
        # give two only when the list saw them one at a time.
        time.sleep(1.5)
        titles = [n[3] for n in self.notifications()]
        self.assertIn(titles.count("Sara"), (1, 2), titles)
        self.assertEqual(titles.count("أحمد"), 1, titles)
        self.assertEqual(len(titles), titles.count("Sara") + titles.count("أحمد"), titles)

        # Ctrl+N in the window opens the new-chat route.
        other.terminate()

        def focused():
            subprocess.run(["xdotool", "windowfocus", window], check=False)
            return s.eval("document.hasFocus()") is True
        wait_until("the page to take the focus", focused, timeout=10)
        subprocess.run(["xdotool", "key", "ctrl+n"], check=True)
        wait_until("the new-chat route", lambda: s.eval("location.pathname") == "/new", timeout=10)


if __name__ == "__main__":
    unittest.main()
