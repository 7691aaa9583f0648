#!/usr/bin/python3
"""Importing a WhatsApp export in the real desktop window, signed in against the local test server: from
the conversation's menu to the import screen, the exported zip chosen in GTK's own open dialog (driven
with the keyboard through xdotool, as a person would), the preview, "me", the import with its progress,
and the conversation showing the imported block above the chat's own message. The lines are stored
through the program's own core, in the device's encrypted database.

scripts/test runs it (a ctest of the native stage, beside the other window tests, one at a time). By
hand, after scripts/build:
  xvfb-run -a dbus-run-session -- scripts/with-desktop-session /usr/bin/python3 tests/e2e/import_window_test.py
window_support.py names the settings (VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, SCREENSHOT_DIR).
"""
import io
import json
import os
import subprocess
import time
import unittest
import zipfile

from window_support import TestServer, screenshot, text_of, wait_until, window_session

LINES = 450


def export_zip(path):
    """An Android export (day first, 24-hour clock) of Ali and Me, one line a minute, with its photo."""
    lines = ["01/03/2024, 09:59 - Messages and calls are end-to-end encrypted."]
    for i in range(LINES - 1):
        minute = 10 * 60 + i
        who = "Ali" if i % 2 == 0 else "Me"
        text = "مرحبا %d" % i if i % 5 == 0 else "line %d" % i
        lines.append("%02d/03/2024, %02d:%02d - %s: %s" % (1 + minute // 1440, (minute // 60) % 24, minute % 60, who, text))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("WhatsApp Chat with Ali.txt", "\n".join(lines))
        z.writestr("IMG-20240301-WA0001.jpg", b"\0" * 4096)
    with open(path, "wb") as f:
        f.write(buf.getvalue())


class ImportWindowTest(unittest.TestCase):
    def setUp(self):
        self.server = TestServer()
        self.addCleanup(self.server.close)
        self.s = window_session(self.server)
        self.addCleanup(self.s.close)

    def centre_of(self, testid):
        return self.s.eval("(() => { const e = document.querySelector('[data-testid=\"%s\"]'); if (!e) return null;"
                           " const r = e.getBoundingClientRect();"
                           " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] })()" % testid)

    def click(self, testid):
        """A real click in the middle of the element, once it is there and has stopped moving."""
        spots = [wait_until(testid, lambda: self.centre_of(testid), timeout=90)]
        while len(spots) < 2 or spots[-1] != spots[-2]:
            spots.append(wait_until(testid, lambda: self.centre_of(testid), timeout=90))
        window = self.s.window_id()
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, capture_output=True, timeout=30)
        subprocess.run(["xdotool", "mousemove", "--window", window, str(spots[-1][0]), str(spots[-1][1]), "click", "1"],
                       check=True)

    def text(self, testid):
        return self.s.eval("document.querySelector('[data-testid=\"%s\"]')?.textContent ?? null" % testid)

    def has(self, testid):
        return self.s.eval("document.querySelector('[data-testid=\"%s\"]') !== null" % testid)

    def window_name(self, window):
        out = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True, timeout=30)
        return out.stdout.strip() if out.returncode == 0 else ""

    def choose_in_open_dialog(self, path, before):
        """Answers GTK's open dialog: the location typed in its location field, then Return. `before`
        holds the app's windows that were shown before the dialog was asked for."""

        def dialog():
            # The dialog is the app's new titled window (its pop-ups, such as the location field's
            # completion, have no title).
            others = [w for w in self.s.visible_windows() if w not in before and self.window_name(w)]
            return others[0] if others else None
        window = wait_until("the open dialog", dialog, timeout=60)

        def answer():
            # The keys go to the focused window: the dialog is raised and given the focus first, every
            # time, since a loaded window manager may not have moved it there yet. The location field
            # appears as typing starts and can miss the first keys, and its completion pop-up can take
            # Return: the whole location is typed again over what the field caught before Return.
            for step in (["windowactivate", window], ["windowfocus", window]):
                try:
                    subprocess.run(["xdotool", *step], check=False, capture_output=True, timeout=30)
                except subprocess.TimeoutExpired:
                    pass
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "20", path], check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "20", path], check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)

        # While the dialog stays, it is answered again.
        answered = [time.monotonic()]
        answer()

        def closed():
            if window not in self.s.visible_windows():
                return True
            if time.monotonic() - answered[0] > 5:
                answer()
                answered[0] = time.monotonic()
            return False
        try:
            wait_until("the dialog to close", closed, timeout=180)
        except AssertionError:
            focus = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()
            shown = {w: self.window_name(w) for w in self.s.visible_windows()}
            raise AssertionError("the dialog %s stayed; focus on %s; the app's windows: %r" % (window, focus, shown))

    def test_a_zip_is_imported_from_the_conversation_menu_and_shown_above_the_chat(self):
        s, server = self.s, self.server
        me = server.user("Me")
        ali = server.user("Ali")
        chat = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=ali["token"])
        server.call("POST", "/chats/%s/messages" % chat["id"], {"body": "after the import", "clientId": "a-1"},
                    token=ali["token"])
        path = os.path.join(s.home, "WhatsApp Chat with Ali.zip")
        export_zip(path)

        s.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        s.eval("localStorage.setItem('zelk.user', %s); localStorage.setItem('zelk.lang', 'en'); location.reload(); 1"
               % json.dumps(me["userId"]))
        # The list may still move under the pointer while it fills: the row is clicked again until it opens.
        clicked = [0.0]

        def opened():
            if s.eval("location.pathname") == "/chat/" + chat["id"]:
                return True
            if time.monotonic() - clicked[0] > 2:
                clicked[0] = time.monotonic()
                self.click("chat-row-" + chat["id"])
            return False
        wait_until("the conversation", opened, timeout=90)

        # The menu offers the import while the device starts or runs; the screen waits for it to run.
        self.click("chat-menu")
        self.click("menu-waImport")
        wait_until("the import screen", lambda: s.eval("location.pathname") == "/import-whatsapp", timeout=60)
        before = set(s.visible_windows())
        self.click("wa-pick")
        self.choose_in_open_dialog(path, before)
        wait_until("the preview", lambda: self.has("wa-preview"), timeout=120)
        self.assertEqual(self.text("wa-file"), "WhatsApp Chat with Ali.zip")
        self.assertEqual(s.eval("document.querySelector('[data-testid=\"wa-chat-%s\"]').getAttribute('aria-checked')"
                                % chat["id"]), "true", "the chat named in the file name is chosen")
        self.click("wa-me-1")
        wait_until("me chosen", lambda: s.eval(
            "document.querySelector('[data-testid=\"wa-me-1\"]').getAttribute('aria-checked')") == "true")
        screenshot(s, "window-import-preview-en")

        s.eval("""(() => { const seen = window.__busy = [];
          new MutationObserver(() => { const t = document.querySelector('[data-testid="wa-busy"]')?.textContent;
            if (t && seen[seen.length - 1] !== t) seen.push(t) }).observe(document.body, {subtree: true, childList: true, characterData: true});
          return 1 })()""")
        self.click("wa-import")
        wait_until("the import's outcome", lambda: self.has("wa-banner"), timeout=180)
        done = text_of("en.ts", "waDone").replace("{count}", str(LINES))
        self.assertEqual(self.text("wa-banner"), done)
        busy = s.eval("window.__busy")
        self.assertIn("Importing… 200 of %d" % LINES, busy)
        screenshot(s, "window-import-done-en")

        self.click("wa-open-chat")
        wait_until("the conversation again", lambda: s.eval("location.pathname") == "/chat/" + chat["id"], timeout=60)
        place = wait_until("the imported block and the chat's own message", lambda: s.eval("""(() => {
          // The conversation opened before the import may still be mounted, hidden, under this one.
          const shown = (e) => e.getBoundingClientRect().height > 0;
          const end = [...document.querySelectorAll('[data-testid="wa-end"]')].find(shown);
          const own = [...document.querySelectorAll('[data-testid^="row-"]')].find(e => shown(e) && e.textContent.includes('after the import'));
          return end && own ? [end.getBoundingClientRect().bottom, own.getBoundingClientRect().top] : null })()"""),
                           timeout=60)
        self.assertLessEqual(place[0], place[1], "the imported block ends above the chat's own message")
        screenshot(s, "window-import-conversation-en")

        # Up to the divider: the newest 300 lines, earlier ones offered.
        def divider():
            return s.eval("""(() => {
              const list = [...document.querySelectorAll('[data-testid="message-list"]')].find(e => e.getBoundingClientRect().height > 0);
              list.scrollTop = -list.scrollHeight;
              return list.querySelector('[data-testid="wa-divider"]')?.textContent ?? null })()""")
        self.assertEqual(wait_until("the divider", divider, timeout=60), "From WhatsApp · 300")
        self.assertTrue(s.eval("""[...document.querySelectorAll('[data-testid="wa-earlier"]')].some(e => e.getBoundingClientRect().height > 0)"""))
        screenshot(s, "window-import-divider-en")


if __name__ == "__main__":
    unittest.main()
