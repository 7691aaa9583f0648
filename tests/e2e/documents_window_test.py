#!/usr/bin/python3
"""Documents the page opens, and copying, in the real desktop window against the local test server.

- A moderator's "Open document" on a channel waiting for verification: the page opens a PDF or an
  image as a `blob:` object in a new window and downloads anything else. In the window each of them
  goes through the save dialog into the Downloads folder with its bytes as fetched; no window opens,
  and an HTML or SVG document is never shown (its script never runs).
- Copying an invite or a message puts the text on the X clipboard, and the page says so (the invite's
  sheet in its note, the conversation in a toast).

The save dialog is GTK's own, driven with the keyboard through xdotool; the clipboard is read with
xclip.

scripts/test runs it (a ctest of the native stage, beside the other window tests, one at a time). By
hand, after scripts/build:
  xvfb-run -a dbus-run-session -- scripts/with-desktop-session /usr/bin/python3 tests/e2e/documents_window_test.py
window_support.py names the settings (VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, SCREENSHOT_DIR).
"""
import json
import os
import subprocess
import unittest

import files_window_test as files
from window_support import TestServer, downloads_folder, screenshot, text_of, upload_file, wait_until, window_session

SAVED_EN = "File saved"
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201a5f7a3"
                    "0b0000000049454e44ae426082")


class DocumentsWindowTest(unittest.TestCase):
    # The window's helpers of the file tests: clicks, the save dialog, the program's notice lines.
    centre_of = files.FilesWindowTest.centre_of
    click = files.FilesWindowTest.click
    has = files.FilesWindowTest.has
    other_windows = files.FilesWindowTest.other_windows
    save_dialog = files.FilesWindowTest.save_dialog
    keys = files.FilesWindowTest.keys
    start = files.FilesWindowTest.start
    notices = files.FilesWindowTest.notices
    read = files.FilesWindowTest.read

    def setUp(self):
        self.server = TestServer()
        self.addCleanup(self.server.close)
        self.s = window_session(self.server)
        self.addCleanup(self.s.close)
        self.lang = "en"
        self.log = []
        self.downloads = downloads_folder(self.s)

    def upload(self, owner, name, mime, data):
        return upload_file(self.server, owner, name, mime, data)

    def sign_in(self, me, lang, path):
        s = self.s
        self.lang = lang
        self.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.main = s.window_id()
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        s.eval("localStorage.setItem('zelk.user', %s); localStorage.setItem('zelk.lang', '%s');"
               " location.assign(%s); 1" % (json.dumps(me["userId"]), lang, json.dumps(path)))
        wait_until("the page in " + lang, lambda: s.eval("document.documentElement.lang") == lang, timeout=30)

    def clipboard(self):
        done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, env=self.s.env,
                              timeout=30)
        return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None

    def test_documents_are_saved_never_shown(self):
        s, server = self.s, self.server
        mod = server.user("Mona")
        server.call("POST", "/__control/account", {"userId": mod["userId"], "platformRole": "moderator"})
        owner = server.user("Omar")
        docs = [
            ("pdf", self.upload(owner, "licence.pdf", "application/pdf", b"%PDF-1.4\n%%EOF\n")),
            ("png", self.upload(owner, "licence.png", "image/png", PNG)),
            ("html", self.upload(owner, "licence.html", "text/html",
                                 b'<script>top.document.title = "owned"</script>')),
            ("svg", self.upload(owner, "logo.svg", "image/svg+xml",
                                b'<svg xmlns="http://www.w3.org/2000/svg"><script>top.document.title = "owned"'
                                b'</script></svg>')),
        ]
        channel = server.call("POST", "/__control/verify-requests", {
            "kind": "channel", "name": "Ministry of Helth", "handle": "moh_iq", "category": "ministry",
            "ownerName": "Omar", "docs": [f for _, f in docs]})["id"]

        self.sign_in(mod, "en", "/admin")
        wait_until("the verify tab", lambda: self.has("tab-verify"), timeout=30)
        self.click("document.querySelector('[data-testid=\"tab-verify\"]')")
        wait_until("the channel", lambda: self.has("channel-" + channel), timeout=30)
        title = s.eval("document.title")
        screenshot(s, "window-verify-documents-en")

        expected = {
            # PDF and PNG are opened by the page and saved by the window, named by their type.
            "pdf": ("document.pdf", b"%PDF-1.4\n%%EOF\n"),
            "png": ("document.png", PNG),
            # HTML and SVG are downloaded by the page under its own name, as plain bytes.
            "html": ("document-%s" % docs[2][1], b'<script>top.document.title = "owned"</script>'),
            "svg": ("document-%s" % docs[3][1], None),
        }
        told = []
        for kind, file_id in docs:
            name, data = expected[kind]
            link = "document.querySelector('[data-testid=\"open-doc-%s\"]')" % file_id
            s.eval("(%s).scrollIntoView({ block: 'center' }); 1" % link)
            self.click(link)
            dialog = self.save_dialog()
            self.assertEqual(len(self.other_windows()), 1, "only the save dialog opened")
            self.keys(dialog, "Return")
            saved = os.path.join(self.downloads, name)
            told.append((SAVED_EN, files.isolated(saved)))
            wait_until("the bar for " + kind, lambda: told[-1] in self.notices(), timeout=60)
            wait_until("the whole " + kind, lambda: os.path.exists(saved) and (data is None or self.read(name) == data))
            wait_until("the dialog to go", lambda: not self.other_windows(), timeout=60)
        with open(os.path.join(self.downloads, expected["svg"][0]), "rb") as f:
            self.assertIn(b"<svg", f.read())

        # Nothing was shown: the page is where it was, its title untouched, and no window is left.
        self.assertEqual(self.notices(), told)
        self.assertEqual(s.eval("location.pathname"), "/admin")
        self.assertEqual(s.eval("document.title"), title)
        self.assertEqual(self.other_windows(), [])
        self.assertEqual(sorted(os.listdir(self.downloads)), sorted(n for n, _ in expected.values()))

    def test_copying_puts_the_text_on_the_clipboard(self):
        s, server = self.s, self.server
        me = server.user("Me")
        sara = server.user("Sara")
        chat = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=sara["token"])
        server.call("POST", "/chats/%s/messages" % chat["id"], {"body": "انسخني please", "clientId": "t-1"},
                    token=sara["token"])

        # The invite from the settings: the sheet's copy, then its note.
        self.sign_in(me, "en", "/settings")
        wait_until("the invite entry", lambda: self.has("friend-invite"), timeout=30)
        self.click("document.querySelector('[data-testid=\"friend-invite\"]')")
        wait_until("the invite sheet", lambda: self.has("friend-copy"), timeout=30)
        self.click("document.querySelector('[data-testid=\"friend-copy\"]')")
        copied = text_of("en.ts", "friendInviteCopied")
        wait_until("the note", lambda: copied in s.eval("document.body.innerText"), timeout=30)
        invite = wait_until("the invite on the clipboard", lambda: (self.clipboard() or "") or None)
        self.assertIn("/i/", invite)
        screenshot(s, "window-invite-copied-en")

        # A message, from its sheet.
        self.click("document.querySelector('[data-testid=\"sheet-cancel\"]')")
        s.eval("location.assign('/'); 1")
        row = "document.querySelector('[data-testid=\"chat-row-%s\"]')" % chat["id"]

        def opened():
            if s.eval("location.pathname") != "/chat/" + chat["id"] and s.eval("%s !== null" % row):
                self.click(row)
            return s.eval("location.pathname") == "/chat/" + chat["id"]
        wait_until("the chat", opened, timeout=30)
        body = ("[...document.querySelectorAll('[data-testid=\"body\"]')]"
                ".find(b => b.textContent.includes('please'))")
        wait_until("the message", lambda: s.eval("(%s) !== undefined" % body), timeout=30)
        self.click(body, 3)
        wait_until("the message sheet", lambda: self.has("msg-copy"), timeout=30)
        self.click("document.querySelector('[data-testid=\"msg-copy\"]')")
        wait_until("the message on the clipboard", lambda: self.clipboard() == "انسخني please")
        toast = "document.querySelector('[data-testid=\"toast\"]')?.textContent"
        wait_until("the toast", lambda: s.eval(toast) == text_of("en.ts", "tokenCopied"), timeout=30)
        screenshot(s, "window-message-copied-en")

        # The same in Arabic, after another text took the clipboard.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"other", env=self.s.env, check=True,
                       timeout=30)
        s.eval("localStorage.setItem('zelk.lang', 'ar'); location.reload(); 1")
        wait_until("the page in ar", lambda: s.eval("document.documentElement.lang") == "ar", timeout=30)
        wait_until("the message", lambda: s.eval("(%s) !== undefined" % body), timeout=30)
        self.click(body, 3)
        wait_until("the message sheet", lambda: self.has("msg-copy"), timeout=30)
        self.click("document.querySelector('[data-testid=\"msg-copy\"]')")
        wait_until("the message on the clipboard", lambda: self.clipboard() == "انسخني please")
        wait_until("the toast", lambda: s.eval(toast) == text_of("ar.ts", "tokenCopied"), timeout=30)
        screenshot(s, "window-message-copied-ar")


if __name__ == "__main__":
    unittest.main()
