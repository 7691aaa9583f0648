#!/usr/bin/python3
"""File attachments and right clicks in the real desktop window, signed in against the local test server.

- Opening a file attachment ("tap to open") asks where to save it: the save dialog starts in the
  Downloads folder with the file's cleaned name, a free variant when the name is taken there; a file
  there is replaced only after the dialog's own question; a cancelled dialog writes nothing; a choice
  made after the page let go of the file's data still saves it. A notification tells the outcome: where
  the file went, or that it could not be saved and why; a bar in the window tells the same, also where
  no notification server runs, and goes after a while without changing the page's size.
- A right click on a message opens the message's sheet, as a long press does.

The dialog is GTK's own, driven with the keyboard through xdotool as a person would.

scripts/test runs it (a ctest of the native stage, beside the other window tests, one at a time). By
hand, after scripts/build:
  xvfb-run -a dbus-run-session -- scripts/with-desktop-session /usr/bin/python3 tests/e2e/files_window_test.py
window_support.py names the settings (VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, SCREENSHOT_DIR).
"""
import json
import os
import subprocess
import threading
import unittest
import uuid

from window_support import TestServer, downloads_folder, screenshot, upload_file, wait_until, window_session

MOCK = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock")
SAVE_TITLE = {"ar": "حفظ الملف", "en": "Save file"}
SAVED = "تم حفظ الملف"
NOT_SAVED = "تعذّر حفظ الملف"
SAVED_EN = "File saved"


def isolated(text):
    return "\u2068" + text + "\u2069"


class FilesWindowTest(unittest.TestCase):
    def setUp(self):
        self.server = TestServer()
        self.addCleanup(self.server.close)
        # The tests of this class run with a notification server; the one without it names itself.
        self.s = window_session(self.server, notifications="without_notifications" not in self.id())
        self.addCleanup(self.s.close)
        self.lang = "ar"
        self.log = []
        self.downloads = downloads_folder(self.s)

    # -- the server side ----------------------------------------------------------------------------
    def send_file(self, sender, chat_id, name, data):
        file_id = upload_file(self.server, sender, name, "application/octet-stream", data)
        return self.server.call("POST", "/chats/%s/messages" % chat_id,
                                {"fileId": file_id, "clientId": uuid.uuid4().hex[:16]}, token=sender["token"])

    # -- the window ---------------------------------------------------------------------------------
    def centre_of(self, selector_js):
        """The middle of the element the script finds, in the window's coordinates."""
        return self.s.eval("(() => { const r = (%s).getBoundingClientRect();"
                           " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] })()" % selector_js)

    def click(self, selector_js, button=1):
        """A real click in the middle of the element, once it has stopped moving (lists and bars still
        arriving push it around)."""
        spots = [self.centre_of(selector_js)]
        while len(spots) < 2 or spots[-1] != spots[-2]:
            spots.append(wait_until("the element", lambda: self.centre_of(selector_js)))
        x, y = spots[-1]
        subprocess.run(["xdotool", "windowactivate", "--sync", self.main], check=False, capture_output=True)
        subprocess.run(["xdotool", "mousemove", "--window", self.main, str(x), str(y), "click", str(button)], check=True)

    def has(self, testid):
        return self.s.eval("document.querySelector('[data-testid=\"%s\"]') !== null" % testid)

    @staticmethod
    def tile(name):
        return ("[...document.querySelectorAll('[data-testid=\"file-tile\"]')]"
                ".find(t => t.textContent.includes(%s))" % json.dumps(name))

    def other_windows(self):
        return [w for w in self.s.visible_windows() if w != self.main]

    def save_dialog(self):
        """Opens the file of the tile and answers the save dialog's window once it shows."""
        def shown():
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.s.app.pid),
                                    "--name", "^%s$" % SAVE_TITLE[self.lang]], capture_output=True,
                                   text=True).stdout.split()
            return found[0] if found else None
        return wait_until("the save dialog", shown, timeout=60)

    def keys(self, window, *keys):
        try:
            subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, capture_output=True,
                           timeout=30)
        except subprocess.TimeoutExpired:
            pass  # a window manager that does not raise it: the dialog is modal and has the focus anyway
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)

    def type_name(self, window, name):
        """Replaces the name in the dialog's name field."""
        self.keys(window, "ctrl+a", "BackSpace")
        subprocess.run(["xdotool", "type", "--delay", "30", name], check=True)

    def notifications(self):
        return [(c[2][3], c[2][4]) for c in self.s.call(*MOCK, "GetCalls")[0] if c[1] == "Notify"]

    # -- the window's notices, from the program's log ------------------------------------------------
    def start(self):
        """Starts the program and keeps its log's notice lines: "notice {json}" when the window shows a
        notice (the texts as its bar holds them), "notice gone {json}" when the bar goes."""
        app = self.s.start()

        def read():
            for line in app.stderr:
                if line.startswith("notice gone "):
                    self.log.append(("gone", json.loads(line[len("notice gone "):])["window"]))
                elif line.startswith("notice "):
                    n = json.loads(line[len("notice "):])
                    self.log.append((n["window"], n["title"], n["body"], n["error"]))
        reader = threading.Thread(target=read, daemon=True)
        reader.start()

        def stop():
            app.terminate()
            app.wait(30)
            reader.join(30)
        self.addCleanup(stop)

    def notices(self):
        """The notices shown in the main window so far, as (title, body)."""
        return [(n[1], n[2]) for n in self.log if n[0] == "main"]

    def page_size(self):
        return self.s.eval("[window.innerWidth, window.innerHeight]")

    def sign_in_and_open(self, me, chat_id, lang):
        s = self.s
        self.lang = lang
        self.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.main = s.window_id()
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        s.eval("localStorage.setItem('zelk.user', %s); localStorage.setItem('zelk.lang', '%s'); location.reload(); 1"
               % (json.dumps(me["userId"]), lang))
        wait_until("the chat list", lambda: self.has("chat-row-" + chat_id), timeout=30)
        row = "document.querySelector('[data-testid=\"chat-row-%s\"]')" % chat_id

        def opened():
            if s.eval("location.pathname") != "/chat/" + chat_id and s.eval("%s !== null" % row):
                self.click(row)
            return s.eval("location.pathname") == "/chat/" + chat_id
        wait_until("the chat", opened, timeout=30)

    def read(self, name):
        with open(os.path.join(self.downloads, name), "rb") as f:
            return f.read()

    def test_opening_files_saves_them_where_the_user_chooses(self):
        s, server = self.s, self.server
        me = server.user("Me")
        sara = server.user("Sara")
        chat = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=sara["token"])
        server.call("POST", "/chats/%s/messages" % chat["id"], {"body": "الملفات", "clientId": "t-1"},
                    token=sara["token"])
        self.send_file(sara, chat["id"], "notes.txt", b"from sara")
        # A name with a path, DEL and an invisible mark that reverses what follows (the page and the shell
        # both take such names apart).
        self.send_file(sara, chat["id"], "x\x7f/..\u202etxt.sh", b"#!/bin/sh\n")
        with open(os.path.join(self.downloads, "notes.txt"), "wb") as f:
            f.write(b"mine")

        self.sign_in_and_open(me, chat["id"], "ar")
        wait_until("the files in the chat", lambda: s.eval("document.querySelectorAll('[data-testid=\"file-tile\"]')"
                                                           ".length") == 2, timeout=30)
        screenshot(s, "window-chat-files-ar")

        # A right click on a message opens its sheet.
        self.click("[...document.querySelectorAll('[data-testid=\"body\"]')].find(b => b.textContent === 'الملفات')", 3)
        wait_until("the message sheet", lambda: self.has("sheet-cancel"))
        screenshot(s, "window-message-sheet-ar")
        self.click("document.querySelector('[data-testid=\"sheet-cancel\"]')")
        wait_until("the sheet to close", lambda: not self.has("sheet-cancel"))

        # The name is taken in Downloads: the dialog proposes a free one, and the user's file stays.
        self.click(self.tile("notes.txt"))
        dialog = self.save_dialog()
        screenshot(s, "window-save-dialog-ar")
        self.keys(dialog, "Return")
        saved = os.path.join(self.downloads, "notes (1).txt")
        wait_until("the saved file", lambda: os.path.exists(saved), timeout=60)
        wait_until("the notification", lambda: (SAVED, isolated(saved)) in self.notifications(), timeout=60)
        wait_until("the whole file", lambda: self.read("notes (1).txt") == b"from sara")
        self.assertEqual(self.read("notes.txt"), b"mine")
        # The window's bar says the same as the notification.
        wait_until("the bar in the window", lambda: (SAVED, isolated(saved)) in self.notices(), timeout=60)
        screenshot(s, "window-save-notice-ar")

        # The user names the taken file: the dialog asks, and the answer no keeps the file; then the
        # dialog is cancelled, which writes nothing.
        self.click(self.tile("notes.txt"))
        dialog = self.save_dialog()
        self.type_name(dialog, "notes.txt")
        self.keys(dialog, "Return")
        question = wait_until("the question whether to replace", lambda: [
            w for w in self.other_windows() if w != dialog], timeout=60)[0]
        screenshot(s, "window-replace-question-ar")
        self.keys(question, "Escape")
        wait_until("the question to go", lambda: question not in self.other_windows(), timeout=60)
        self.keys(dialog, "Escape")
        wait_until("the dialog to go", lambda: not self.other_windows(), timeout=60)

        # The page lets go of the file's data 10 s after it hands it over: a choice made later still saves
        # the whole file. (The tile is opened again; the dialog proposes the next free name.)
        s.eval("URL.revokeObjectURL = (revoke => u => { window.__revoked = (window.__revoked || 0) + 1;"
               " return revoke.call(URL, u) })(URL.revokeObjectURL); 1")
        self.click(self.tile("notes.txt"))
        dialog = self.save_dialog()
        wait_until("the page to let go of the file", lambda: s.eval("window.__revoked ?? 0") >= 1, timeout=40)
        self.keys(dialog, "Return")
        later = os.path.join(self.downloads, "notes (2).txt")
        wait_until("the file chosen late", lambda: (SAVED, isolated(later)) in self.notifications(), timeout=60)
        self.assertEqual(self.read("notes (2).txt"), b"from sara")

        # A name with path parts and invisible marks becomes a plain name in Downloads.
        self.click(self.tile("txt.sh"))
        dialog = self.save_dialog()
        self.keys(dialog, "Return")
        plain = os.path.join(self.downloads, "x__.._txt.sh")
        wait_until("the plain name", lambda: (SAVED, isolated(plain)) in self.notifications(), timeout=60)
        self.assertEqual(self.read("x__.._txt.sh"), b"#!/bin/sh\n")

        # A place that cannot hold the file: the notification says so.
        self.click(self.tile("notes.txt"))
        dialog = self.save_dialog()
        self.type_name(dialog, "/proc/notes.txt")
        self.keys(dialog, "Return")
        failed = wait_until("the failure", lambda: [b for t, b in self.notifications() if t == NOT_SAVED],
                            timeout=60)
        self.assertTrue(failed[0].startswith(isolated("/proc/notes.txt") + "\n"), failed)

        # Every outcome was told once, in a notification and in the window's bar (the failure as one);
        # the refused replacement and the cancelled dialog told nothing and changed nothing.
        told = [(SAVED, isolated(p)) for p in (saved, later, plain)] + [(NOT_SAVED, failed[0])]
        wait_until("the failure's bar", lambda: len(self.notices()) == 4, timeout=60)
        self.assertEqual(self.notifications(), told)
        self.assertEqual(self.notices(), told)
        self.assertEqual([n[3] for n in self.log if n[0] == "main"], [False, False, False, True])
        screenshot(s, "window-failed-notice-ar")
        self.assertEqual(sorted(os.listdir(self.downloads)),
                         ["notes (1).txt", "notes (2).txt", "notes.txt", "x__.._txt.sh"])
        self.assertEqual(self.read("notes.txt"), b"mine")

    def test_saved_files_are_told_in_the_window_without_notifications(self):
        """No notification server runs: the window's bar alone tells where each file went; it goes after
        a while, and the page keeps its size throughout."""
        s, server = self.s, self.server
        me = server.user("Me")
        sara = server.user("Sara")
        chat = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=sara["token"])
        self.send_file(sara, chat["id"], "report.pdf", b"%PDF-1.4")
        work = os.path.join(s.home, "Work")
        os.makedirs(work)
        self.sign_in_and_open(me, chat["id"], "en")
        wait_until("the file in the chat", lambda: self.has("file-tile"), timeout=30)
        size = self.page_size()

        self.click(self.tile("report.pdf"))
        self.keys(self.save_dialog(), "Return")
        saved = os.path.join(self.downloads, "report.pdf")
        wait_until("the bar in the window", lambda: (SAVED_EN, isolated(saved)) in self.notices(), timeout=60)
        self.assertEqual(self.read("report.pdf"), b"%PDF-1.4")
        self.assertEqual(self.page_size(), size)
        screenshot(s, "window-save-notice-en")

        # Another folder: the bar names the file there; it replaces the first bar.
        self.click(self.tile("report.pdf"))
        dialog = self.save_dialog()
        self.type_name(dialog, os.path.join(work, "copy.pdf"))
        self.keys(dialog, "Return")
        copy = os.path.join(work, "copy.pdf")
        wait_until("the bar of the other folder", lambda: (SAVED_EN, isolated(copy)) in self.notices(), timeout=60)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4")

        # The bar goes by itself, once, and the page's size never changed.
        wait_until("the bar to go", lambda: ("gone", "main") in self.log, timeout=60)
        self.assertEqual(self.log.count(("gone", "main")), 1)
        self.assertEqual(self.page_size(), size)
        self.assertFalse(s.has_owner("org.freedesktop.Notifications"))

    def test_a_file_name_with_an_override_is_drawn_as_stored(self):
        """A peer's file named "invoice" + RLO + "gpj.exe" would show as "invoiceexe.jpg"; the tile draws
        "gpj" before ".exe", as stored, in Arabic and in English."""
        s, server = self.s, self.server
        me = server.user("Me")
        sara = server.user("Sara")
        chat = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=sara["token"])
        self.send_file(sara, chat["id"], "invoice\u202egpj.exe", b"MZ")
        self.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.main = s.window_id()
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        # Where the engine draws the stored parts "gpj" and "exe" of the tile's name.
        where = ("(() => { const tile = %s; if (!tile) return null;"
                 " const w = document.createTreeWalker(tile, NodeFilter.SHOW_TEXT);"
                 " for (let n = w.nextNode(); n; n = w.nextNode()) { const i = n.textContent.indexOf('gpj');"
                 " if (i < 0) continue; return [i, i + 4].map(from => { const r = document.createRange();"
                 " r.setStart(n, from); r.setEnd(n, from + 3); return r.getBoundingClientRect().left }) }"
                 " return null })()" % self.tile("invoice"))
        for lang in ("ar", "en"):
            s.eval("localStorage.setItem('zelk.user', %s); localStorage.setItem('zelk.lang', '%s');"
                   " location.assign('/chat/%s'); 1" % (json.dumps(me["userId"]), lang, chat["id"]))
            wait_until("the page in " + lang, lambda: s.eval("document.documentElement.lang") == lang)
            gpj, exe = wait_until("the file tile", lambda: s.eval(where), timeout=30)
            self.assertLess(gpj, exe, "gpj is drawn before .exe")
            self.assertNotIn("\u202e", s.eval("(%s).textContent" % self.tile("invoice")))
            screenshot(s, "window-override-name-" + lang)


if __name__ == "__main__":
    unittest.main()
