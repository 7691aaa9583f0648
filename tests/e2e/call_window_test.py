#!/usr/bin/python3
"""A group call from the real desktop window: the conversation header's call button of a group chat
opens the call screen, and the window shows what its webview can do. Calls need peer connections and
a way to transform encoded frames (for the end-to-end frame encryption). Debian's WebKitGTK 4.1
offers neither, even with WebRTC switched on in its settings, so the window shows the text that this
webview cannot encrypt call media and asks the server for no call; with both it joins. Either way the
shell lets the page have the microphone and camera (the engine's fake ones here) on the call's screen,
and no longer once the page has gone back to the chat.

scripts/test runs it as a ctest (the window tests run one at a time). By hand, after scripts/build:
  xvfb-run -a dbus-run-session -- /usr/bin/python3 tests/e2e/call_window_test.py
window_support.py names the settings (VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, SCREENSHOT_DIR).
"""
import json
import os
import re
import unittest

from window_support import ROOT, TestServer, screenshot, text_of, wait_until, window_session


def first_sentence(file, key):
    """The first sentence of a text of the page's string table that is written as a template."""
    with open(os.path.join(ROOT, "app", "src", "texts", file), encoding="utf-8") as f:
        return re.search(r"^\s*%s: [`'\"]([^.`'\"]*)\." % key, f.read(), re.M).group(1)


# The desktop's own text (the browser's one tells the user to use the app they are in), up to the
# product's name, which the page fills in.
AR_UNSUPPORTED = first_sentence("ar.ts", "callUnsupportedDesktop").split("{app}")[0].strip()
AR_CALL_START = text_of("ar.ts", "callStart")

# What the page gets when it asks for the microphone and camera now.
CAPTURE = """navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(
  (stream) => { stream.getTracks().forEach((t) => t.stop()); return 'granted' }, (e) => e.name)"""

FEATURES = """JSON.stringify({
  peerConnection: typeof RTCPeerConnection !== 'undefined',
  scriptTransform: typeof RTCRtpScriptTransform !== 'undefined',
  encodedStreams: typeof RTCRtpSender !== 'undefined' && typeof RTCRtpSender.prototype.createEncodedStreams !== 'undefined',
})"""


class CallWindowTest(unittest.TestCase):
    def setUp(self):
        self.server = TestServer()
        self.addCleanup(self.server.close)
        self.s = window_session(self.server)
        self.addCleanup(self.s.close)
        self.s.env["WEBSHELL_MOCK_CAPTURE_DEVICES"] = "1"

    def requests(self, method, path):
        return [r for r in self.server.call("GET", "/__control/log") if r["method"] == method and r["path"].split("?")[0] == path]

    def test_call_button_of_a_group_shows_what_the_webview_can_do(self):
        s, server = self.s, self.server
        me = server.user("Me")
        sara = server.user("Sara")
        group = server.call("POST", "/chats/group", {"title": "Team", "memberIds": [sara["userId"]]}, token=me["token"])

        s.start()
        wait_until("the page", lambda: s.eval('document.readyState === "complete"'))
        self.assertEqual(s.invoke("keychain_set", {"key": "zelk.token", "value": me["token"]}), {"ok": None})
        s.eval("localStorage.setItem('zelk.user', %s); localStorage.setItem('zelk.lang', 'ar'); location.assign('/chat/%s'); 1"
               % (json.dumps(me["userId"]), group["id"]))
        button = "document.querySelector('[data-testid=\"chat-call\"]')"
        wait_until("the group's call button", lambda: s.eval("%s !== null" % button), timeout=90)
        features = json.loads(s.eval(FEATURES))
        s.eval("%s.click(); 1" % button)

        shown = "document.body.innerText.includes(%s)"
        if features["peerConnection"] and (features["scriptTransform"] or features["encodedStreams"]):
            # A webview that can encrypt call media joins the chat's call.
            wait_until("the call screen", lambda: s.eval(shown % json.dumps(AR_CALL_START)) or s.eval(
                "location.pathname.startsWith('/call/')"), timeout=90)
            wait_until("the join request", lambda: self.requests("POST", "/chats/%s/call" % group["id"]), timeout=90)
            self.assertEqual(s.eval(CAPTURE), "granted")
            s.eval("history.back(); 1")
            wait_until("the chat again", lambda: s.eval("location.pathname") == "/chat/%s" % group["id"], timeout=60)
            self.assertEqual(s.eval(CAPTURE), "NotAllowedError")
            return

        wait_until("the unsupported text", lambda: s.eval(shown % json.dumps(AR_UNSUPPORTED)), timeout=90)
        self.assertTrue(s.eval("document.querySelector('[data-testid=\"call-failed\"]') !== null"))
        self.assertEqual(s.eval("location.pathname"), "/call/%s" % group["id"])
        screenshot(s, "window-call-unsupported-ar")
        # The call's screen may have the devices (the engine remembers a refusal for the page, so that
        # is asked first); the chat may not.
        self.assertEqual(s.eval(CAPTURE), "granted")
        # Back to the chat, then the page starts again: its first reads reach the server after any join
        # request the call screen made.
        s.eval("document.querySelector('[data-testid=\"call-back\"]').click(); 1")
        wait_until("the chat again", lambda: s.eval("location.pathname") == "/chat/%s" % group["id"], timeout=60)
        self.assertEqual(s.eval(CAPTURE), "NotAllowedError")
        lists = len(self.requests("GET", "/chats"))
        s.eval("location.reload(); 1")
        wait_until("the chat list read again", lambda: len(self.requests("GET", "/chats")) > lists, timeout=90)
        self.assertEqual(self.requests("POST", "/chats/%s/call" % group["id"]), [])


if __name__ == "__main__":
    unittest.main()
