#!/usr/bin/python3
"""The real desktop window with a device database damaged between two starts: the second start keeps
the file (moved aside under a name that says it is damaged, byte for byte as it was), starts no new
device on its own, and tells the user on the chat list, in Arabic and in English, while the plain chats
go on. Only the button starts a new device.

scripts/test runs it (a ctest of the native stage, beside the other window tests, one at a time). By
hand, after scripts/build:
  xvfb-run -a dbus-run-session -- /usr/bin/python3 tests/e2e/device_database_window_test.py
window_support.py names the settings (VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, SCREENSHOT_DIR).
"""
import json
import os
import subprocess
import unittest

from window_support import PageEval, TestServer, screenshot, text_of, wait_until, window_session

PAGE = 4096


class DamagedDeviceDatabaseWindowTest(unittest.TestCase):
    def setUp(self):
        self.server = TestServer()
        self.addCleanup(self.server.close)
        self.s = window_session(self.server)
        self.addCleanup(self.s.close)

    def has(self, testid):
        return self.s.eval("document.querySelector('[data-testid=\"%s\"]') !== null" % testid)

    def click(self, testid):
        s = self.s
        box = s.eval("(() => { const r = document.querySelector('[data-testid=\"%s\"]').getBoundingClientRect();"
                     " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] })()" % testid)
        window = s.window_id()
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, capture_output=True)
        subprocess.run(["xdotool", "mousemove", "--window", window, str(box[0]), str(box[1]), "click", "1"], check=True)

    def device_id(self):
        """The keychain's MLS device id, or None (also while the page reloads)."""
        try:
            return self.s.invoke("keychain_get", {"key": "zelk.mls.device"}).get("ok")
        except AssertionError:
            return None

    def devices_folder(self):
        return os.path.join(self.s.env["XDG_DATA_HOME"], "app.vesket.client", "devices")

    def set_lang(self, lang):
        self.s.eval("localStorage.setItem('zelk.lang', %s); location.reload(); 1" % json.dumps(lang))

    def test_a_damaged_database_is_kept_and_the_user_chooses_a_new_device(self):
        s, server = self.s, self.server
        me = server.user("Me")
        rana = server.user("Rana")
        plain = server.call("POST", "/chats/direct", {"userId": me["userId"]}, token=rana["token"])
        server.call("POST", "/chats/%s/messages" % plain["id"], {"body": "plain hello", "clientId": "r-1"},
                    token=rana["token"])

        s.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        s.eval("localStorage.setItem('zelk.user', %s); localStorage.setItem('zelk.lang', 'ar'); location.reload(); 1"
               % json.dumps(me["userId"]))
        old_id = wait_until("the MLS device", self.device_id, timeout=90)
        name = "mls-" + old_id
        database = os.path.join(self.devices_folder(), name + ".db")
        wait_until("the chat list", lambda: self.has("chat-row-" + plain["id"]), timeout=90)
        s.click_menu(s.QUIT)
        self.assertEqual(s.app.wait(120), 0)

        # Between the two starts one byte of the database's second page changes.
        with open(database, "rb") as f:
            damaged = bytearray(f.read())
        self.assertGreater(len(damaged), 3 * PAGE)
        damaged[PAGE + 900] ^= 0x08
        with open(database, "wb") as f:
            f.write(damaged)

        s.start()
        s.eval = PageEval(s)
        wait_until("the notice", lambda: self.has("mls-unreadable"), timeout=90)
        wait_until("the plain chat beside it", lambda: self.has("chat-row-" + plain["id"]), timeout=90)
        text = s.eval("document.querySelector('[data-testid=\"mls-unreadable\"]').innerText")
        for key in ("mlsUnreadableTitle", "mlsStoreDamaged", "mlsNewDevice"):
            self.assertIn(text_of("ar.ts", key), text)
        screenshot(s, "window-unreadable-ar")
        self.set_lang("en")
        wait_until("the notice in English", lambda: self.has("mls-unreadable") and text_of("en.ts", "mlsUnreadableTitle")
                   in s.eval("document.body.innerText"), timeout=90)
        screenshot(s, "window-unreadable-en")

        # Kept whole under a name that says so; the device is the old one until the user chooses.
        kept = [f for f in os.listdir(self.devices_folder()) if f.startswith(name + ".damaged-") and f.endswith(".db")]
        self.assertEqual(len(kept), 1, os.listdir(self.devices_folder()))
        with open(os.path.join(self.devices_folder(), kept[0]), "rb") as f:
            self.assertEqual(f.read(), bytes(damaged))
        self.assertFalse(os.path.exists(database))
        self.assertEqual(self.device_id(), old_id)

        self.click("mls-new-device")
        new_id = wait_until("a new MLS device", lambda: (self.device_id() or old_id) != old_id and self.device_id(),
                            timeout=90)
        wait_until("the notice gone", lambda: not self.has("mls-unreadable"), timeout=90)
        self.assertTrue(os.path.exists(os.path.join(self.devices_folder(), "mls-%s.db" % new_id)))
        self.assertIn(kept[0], os.listdir(self.devices_folder()))


if __name__ == "__main__":
    unittest.main()
