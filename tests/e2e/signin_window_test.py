#!/usr/bin/python3
"""Signing in from the real desktop window against the local test server.

- As a new device: the window opens the linking screen; its QR code is read from a screenshot of the
  window by a QR decoder (zbarimg); a signed-in page of the same account in Chromium pastes and
  approves it; the window ends signed in with the chat list, the approver's cached messages imported
  and the new session's token in the keyring.
- By phone: from the linking screen back to the phone sign-in; English and back turning the page and
  the tray menu; the demo number, a wrong code, then the development code the screen shows, typed on
  the keyboard; the demo account's chat list.
- By phone with no keyring on the desktop: the server accepts the code but the session cannot be kept;
  the screen says the keyring is locked or missing; once a keyring answers, verify again signs in with
  the session already issued (the code, spent, is not sent again).

scripts/test runs it (a ctest of the native stage, beside the other window tests, one at a time). By
hand, after scripts/build:
  xvfb-run -a dbus-run-session -- /usr/bin/python3 tests/e2e/signin_window_test.py
window_support.py names the settings (VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, SCREENSHOT_DIR).
"""
import json
import os
import re
import subprocess
import unittest

from window_support import (E2E_PAGE, ROOT, SHOTS, TestServer, screenshot, share_not, start_keyring, stored_text,
                            text_of, wait_until, window_session)

BACKGROUND = "#FAF9FE"
DEMO_PHONE = "+9647701234567"
# Chats of the demo account (testserver/src/seed.ts), as the list shows them.
DEMO_TITLES = ["ليلى حسن", "کاروان ئەحمەد", "Vesket News"]
NEW_CHAT = {"ar": text_of("ar.ts", "newChat"), "en": text_of("en.ts", "newChat")}
BAD_CODE = text_of("ar.ts", "badCode")
KEYRING_LOCKED = {"ar": text_of("ar.ts", "keyringLocked"), "en": text_of("en.ts", "keyringLocked")}


def messages_in(cache):
    """The ids and texts of a cached page of messages (their delivery states may move on)."""
    return [(m["id"], m.get("body")) for m in json.loads(cache)]


class Window:
    """The program's window in a session: page state through the inspector, input through xdotool."""

    def __init__(self, s):
        self.s = s

    def has(self, testid):
        return self.s.eval("document.querySelector('[data-testid=\"%s\"]') !== null" % testid)

    def path(self):
        return self.s.eval("location.pathname")

    def click(self, testid):
        """A real click at the middle of the element, as a person would."""
        box = self.s.eval("(() => { const r = document.querySelector('[data-testid=\"%s\"]').getBoundingClientRect();"
                          " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] })()" % testid)
        window = self.s.window_id()
        # Raised and focused where a window manager does that (without one, the pointer gives the focus).
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, capture_output=True)
        subprocess.run(["xdotool", "mousemove", "--window", window, str(box[0]), str(box[1]), "click", "1"], check=True)

    def type_into(self, testid, text):
        """Types into a field, replacing what it held."""
        self.click(testid)
        wait_until("the focus in " + testid,
                   lambda: self.s.eval("document.activeElement?.getAttribute('data-testid') === '%s'" % testid))
        subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        wait_until("what was typed in " + testid, lambda: self.s.eval(
            "document.querySelector('[data-testid=\"%s\"]').value" % testid) == text)

    def text(self, testid):
        return self.s.eval("document.querySelector('[data-testid=\"%s\"]')?.textContent ?? null" % testid)

    def chat_titles_shown(self):
        return self.s.eval("document.body.innerText")

    def direction(self):
        return self.s.eval("[document.documentElement.dir, document.documentElement.lang]")


class SignInWindowTest(unittest.TestCase):
    def start_window(self, server, keyring=True):
        s = window_session(server, keyring=keyring)
        self.addCleanup(s.close)
        s.start()
        w = Window(s)
        # Signed out, the desktop opens device linking on top of the sign-in.
        wait_until("the linking screen", lambda: w.has("link-renews") and w.path() == "/link-device", timeout=90)
        return s, w

    def test_new_device_qr_read_from_the_window_and_approved_from_chromium(self):
        shots = SHOTS or ""
        approver = subprocess.Popen(["node", "--import", "tsx", os.path.join(ROOT, "tests", "e2e", "approve_link.ts"),
                                     E2E_PAGE, shots], cwd=os.path.join(ROOT, "app"), stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)

        def stop_approver():
            if approver.poll() is None:
                approver.kill()
            approver.wait()
            approver.stdout.close()
        self.addCleanup(stop_approver)
        first = approver.stdout.readline()
        self.assertTrue(first, "the approving page did not start")
        page_origin = json.loads(first)["origin"]

        server = TestServer(extra_origins=[page_origin])
        self.addCleanup(server.close)
        me = server.user("Me")
        friend = server.user("Sara")
        chat = server.call("POST", "/chats/direct", {"userId": friend["userId"]}, token=me["token"])
        server.call("POST", "/chats/%s/messages" % chat["id"], {"body": "مرحبا من الهاتف", "clientId": "f-1"},
                    token=friend["token"])

        s, w = self.start_window(server)

        # The QR code as the screen shows it: a screenshot of the window, decoded.
        def decoded():
            shot = screenshot(s, "window-link-device-ar")
            out = subprocess.run(["zbarimg", "--quiet", "--raw", shot], capture_output=True, text=True)
            return out.stdout.strip() if out.returncode == 0 else None
        code = wait_until("a QR code in the window", decoded, timeout=60)
        self.assertRegex(code, r"^vesket://link\?v=1&id=")
        self.assertNotIn("\n", code, "one code on the screen")

        out, _ = approver.communicate(json.dumps({"token": me["token"], "userId": me["userId"],
                                                  "chatId": chat["id"], "code": code}) + "\n", timeout=120)
        self.assertTrue(out.strip(), "the approving page ended without an answer")
        result = json.loads(out.strip().splitlines()[-1])
        self.assertEqual(result.get("error"), None)
        self.assertIn("مرحبا من الهاتف", result["cachedMessages"])

        # The window is signed in as the approver's account with the chat list, and holds the
        # approver's cached messages of a chat it never opened.
        row = "chat-row-%s" % chat["id"]
        # (While the history arrives, the list may already show beside the linking screen.)
        wait_until("the chat list in the window", lambda: w.path() == "/" and w.has(row), timeout=90)
        imported = stored_text(s, me["userId"], "zelk.cache.msgs.%s.%s" % (me["userId"], chat["id"]))
        self.assertIsNotNone(imported, "the approver's cached messages arrived")
        self.assertEqual(messages_in(imported), messages_in(result["cachedMessages"]))
        token = s.invoke("keychain_get", {"key": "zelk.token"})["ok"]
        self.assertNotEqual(token, me["token"], "the window has a session of its own")
        self.assertEqual(server.call("GET", "/me", token=token)["id"], me["userId"])
        sessions = server.call("GET", "/me/sessions", token=me["token"])
        self.assertEqual(len([x for x in sessions if x["linked"]]), 1, sessions)
        wait_until("window-linked-chats-ar painted", lambda: share_not(screenshot(s, "window-linked-chats-ar"), BACKGROUND) > 0.05)

    def test_phone_sign_in_typed_in_the_window(self):
        server = TestServer(seed_demo=True)
        self.addCleanup(server.close)
        s, w = self.start_window(server)

        w.click("back")
        # (The sign-in screen stays mounted under the linking screen: the route tells which is shown.)
        wait_until("the phone sign-in", lambda: w.path() == "/login" and w.has("phone"))
        wait_until("the Arabic tray menu", lambda: NEW_CHAT["ar"] in [t for _, t in s.menu()])

        # English turns the page and the tray menu; Arabic turns them back.
        w.click("lang-en")
        wait_until("the page in English", lambda: w.direction() == ["ltr", "en"])
        wait_until("the English tray menu", lambda: NEW_CHAT["en"] in [t for _, t in s.menu()])
        screenshot(s, "window-login-en")
        w.click("lang-ar")
        wait_until("the page in Arabic", lambda: w.direction() == ["rtl", "ar"])
        wait_until("the Arabic tray menu again", lambda: NEW_CHAT["ar"] in [t for _, t in s.menu()])

        w.type_into("phone", "07701234567")
        screenshot(s, "window-login-phone-ar")
        w.click("send-code")
        wait_until("the development code", lambda: w.has("dev-code"), timeout=60)
        code = re.search(r"[0-9]{6}", w.text("dev-code")).group(0)
        w.type_into("code", "111111" if code == "000000" else "000000")
        w.click("verify")
        wait_until("the wrong code's text", lambda: w.text("error") == BAD_CODE)
        w.type_into("code", code)
        screenshot(s, "window-login-code-ar")
        w.click("verify")

        wait_until("the demo account's chats", lambda: w.path() == "/" and all(t in w.chat_titles_shown() for t in DEMO_TITLES),
                   timeout=90)
        token = s.invoke("keychain_get", {"key": "zelk.token"})["ok"]
        self.assertEqual(server.call("GET", "/me", token=token)["phone"], DEMO_PHONE)
        wait_until("window-phone-chats-ar painted", lambda: share_not(screenshot(s, "window-phone-chats-ar"), BACKGROUND) > 0.05)

    def test_phone_sign_in_with_no_keyring_then_one(self):
        server = TestServer(seed_demo=True)
        self.addCleanup(server.close)
        s, w = self.start_window(server, keyring=False)
        self.assertFalse(s.has_owner("org.freedesktop.secrets"), "no keyring on the bus")

        w.click("back")
        wait_until("the phone sign-in", lambda: w.path() == "/login" and w.has("phone"))
        w.type_into("phone", "07701234567")
        w.click("send-code")
        wait_until("the development code", lambda: w.has("dev-code"), timeout=60)
        code = re.search(r"[0-9]{6}", w.text("dev-code")).group(0)
        w.type_into("code", code)
        w.click("verify")
        wait_until("the keyring's text", lambda: w.text("error") == KEYRING_LOCKED["ar"], timeout=60)
        screenshot(s, "window-login-keyring-locked-ar")
        w.click("lang-en")
        wait_until("the keyring's text in English", lambda: w.text("error") == KEYRING_LOCKED["en"])
        screenshot(s, "window-login-keyring-locked-en")

        start_keyring(s)
        w.click("verify")
        wait_until("the demo account's chats", lambda: w.path() == "/" and all(t in w.chat_titles_shown() for t in DEMO_TITLES),
                   timeout=90)
        token = s.invoke("keychain_get", {"key": "zelk.token"})["ok"]
        self.assertEqual(server.call("GET", "/me", token=token)["phone"], DEMO_PHONE)


if __name__ == "__main__":
    unittest.main()
