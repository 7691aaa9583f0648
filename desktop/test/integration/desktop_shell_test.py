#!/usr/bin/python3
"""The desktop integration of the real executable: the tray item and its menu read over D-Bus through a
fake StatusNotifierWatcher, notifications through python3-dbusmock's notification daemon, and a second
launch. Each test runs the program on a private session bus under the current (virtual) display.

Usage: desktop_shell_test.py  (VESKET_DESKTOP and INSPECTOR_EVAL name the executable and the tool)
"""
import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DESKTOP = os.environ.get("VESKET_DESKTOP", "build/desktop/vesket-desktop")
INSPECTOR_EVAL = os.environ.get("INSPECTOR_EVAL", "libs/webshell/tools/inspector-eval.mjs")

WATCHER = r'''
import os
import sys
from gi.repository import Gio, GLib
# Whether a notification-area host (a panel that shows the items) is there.
HOST = os.environ.get("FAKE_TRAY_HOST") == "1"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""
items = []
def call(conn, sender, path, iface, method, params, inv):
    if method == "RegisterStatusNotifierItem":
        items.append(params.unpack()[0])
        print(items[-1], flush=True)
    inv.return_value(None)
def get(conn, sender, path, iface, prop):
    if prop == "IsStatusNotifierHostRegistered":
        print("host asked", flush=True)
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", HOST),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
bus.register_object("/StatusNotifierWatcher", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, get, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", 0, lambda *a: print("ready", flush=True), None)
GLib.MainLoop().run()
'''


def wait_until(what, predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def request_close(window):
    """Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW)."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    display = x11.XOpenDisplay(None)
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = int(window)
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A session bus like the standard one, but one on which no service is started on demand: only what a
# test starts answers.
NO_ACTIVATION_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Session:
    """A private session bus, a home folder, and optionally the fake watcher (with a host that shows the
    items, unless `host` is false) and the notification mock. Without `activation`, the bus starts no
    service on demand (the system's D-Bus services, a keyring among them, stay out)."""

    def __init__(self, watcher=True, notifications=False, host=True, activation=True):
        self.home = tempfile.mkdtemp(prefix="vesket-shell-")
        self.procs = []
        config = ["--session"]
        if not activation:
            config = ["--config-file=" + os.path.join(self.home, "bus.conf")]
            with open(config[0].split("=", 1)[1], "w") as f:
                f.write(NO_ACTIVATION_BUS)
        bus = subprocess.Popen(["dbus-daemon", *config, "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        self.address = bus.stdout.readline().strip()
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, HOME=self.home,
                        XDG_DATA_HOME=self.home + "/data", XDG_CONFIG_HOME=self.home + "/config",
                        XDG_CACHE_HOME=self.home + "/cache", NO_AT_BRIDGE="1")
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.watcher = None
        if watcher:
            self.watcher = subprocess.Popen(["/usr/bin/python3", "-c", WATCHER],
                                            env=dict(self.env, FAKE_TRAY_HOST="1" if host else "0"),
                                            stdout=subprocess.PIPE, text=True)
            self.procs.append(self.watcher)
            assert self.watcher.stdout.readline().strip() == "ready"
        if notifications:
            mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                    env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.procs.append(mock)
            wait_until("the notification daemon", lambda: self.has_owner("org.freedesktop.Notifications"))
        self.port = free_port()
        self.app = None

    def start_keyring(self):
        """An unlocked keyring of this session's own: the Secret Service that holds the device keys."""
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"vesket-test")
        keyring.stdin.close()
        keyring.stdin = None
        self.procs.insert(1, keyring)  # ended after the program, before the bus
        wait_until("the keyring", lambda: self.has_owner("org.freedesktop.secrets"))

    def has_owner(self, name):
        reply = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", GLib.Variant("(s)", (name,)))
        return reply[0]

    def call(self, dest, path, iface, method, params=None):
        return self.bus.call_sync(dest, path, iface, method, params, None, Gio.DBusCallFlags.NONE, 60000,
                                  None).unpack()

    def launch(self):
        env = dict(self.env, WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:%d" % self.port)
        return subprocess.Popen([DESKTOP, "--some-argument"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)

    def start(self):
        self.app = self.launch()
        self.procs.append(self.app)
        if self.watcher:
            item = self.watcher.stdout.readline().strip()
            self.item = item
            # Once registered, the program asks whether a host shows its item, and waits for the answer
            # before it handles anything else: from here on, it knows whether closing may hide the window.
            assert self.watcher.stdout.readline().strip() == "host asked"
        return self.app

    def eval(self, expression):
        out = subprocess.run(["node", "--experimental-websocket", INSPECTOR_EVAL, "127.0.0.1:%d" % self.port,
                              expression], capture_output=True, text=True, timeout=150)
        if out.returncode != 0:
            raise AssertionError("page script failed: " + out.stderr)
        return json.loads(out.stdout) if out.stdout.strip() else None

    def invoke(self, command, args):
        return self.invoke_js(command, json.dumps(args))

    def invoke_js(self, command, args_script):
        """Calls a command with arguments built by a page script (large values are made in the page)."""
        script = ("window.__WEBSHELL_IPC__.invoke(%s, %s).then(v => ({ok: v}), e => ({err: e}))"
                  % (json.dumps(command), args_script))
        return self.eval(script)

    # -- the tray item ------------------------------------------------------------------------------
    def item_property(self, name):
        return self.call(self.item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)))[0]

    def menu(self):
        """[(dbusmenu id, label or '-' for a separator)] of the item's menu."""
        _, layout = self.call(self.item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])))
        rows = []
        for child in layout[2]:
            ident, props, _ = child
            rows.append((ident, "-" if props.get("type") == "separator" else props.get("label")))
        return rows

    def page_menu(self):
        """The menu's texts once they are the page's Arabic labels (the page isolates the product's name in
        them), else None."""
        try:
            texts = [t for _, t in self.menu()]
        except GLib.Error as e:
            # The menu's object is exported on the bus a moment after the item registers.
            if "does not exist" in e.message:
                return None
            raise
        plain = [t.replace("\u2068", "").replace("\u2069", "") for t in texts]
        return texts if plain == PAGE_MENU_AR else None

    def wait_for_page_labels(self):
        """Waits until the page's own Arabic labels have replaced the shell's English defaults: the page
        sends them once, when its shell code has loaded, and the shell relabels its rows in place. After
        this the menu changes only by what a test sends. Answers the menu's texts."""
        return wait_until("the page's own labels", self.page_menu, timeout=180.0)

    # The menu's rows in order: show, new chat, a separator, quit.
    SHOW, NEW_CHAT, QUIT = 0, 1, 3

    def click_menu(self, row):
        ident = self.menu()[row][0]
        self.call(self.item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("s", ""), 0)))

    # -- the window ---------------------------------------------------------------------------------
    def visible_windows(self, pid=None):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid or self.app.pid)],
                             capture_output=True, text=True)
        return out.stdout.split()

    def window_id(self):
        """The main window: the app's visible top-level window (GTK's hidden client-leader window has
        the program's name), or its last named window while none is visible."""
        ids = self.visible_windows()
        if not ids:
            out = subprocess.run(["xdotool", "search", "--pid", str(self.app.pid), "--name", "."],
                                 capture_output=True, text=True)
            ids = out.stdout.split()
        return ids[-1] if ids else None

    def window_title(self):
        window = self.window_id()
        if window is None:
            return None
        out = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True)
        return out.stdout.strip()

    def wm_state(self, window):
        """"Normal", "Iconic" (minimized) or "" (withdrawn: hidden) from the window's WM_STATE."""
        out = subprocess.run(["xprop", "-id", str(window), "WM_STATE"], capture_output=True, text=True).stdout
        for state in ("Normal", "Iconic"):
            if "window state: " + state in out:
                return state
        return ""

    def window_icon(self, window):
        """The first image of the window's _NET_WM_ICON as (width, height, ARGB pixels), or None."""
        out = subprocess.run(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                             capture_output=True, text=True).stdout
        if "=" not in out:
            return None
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
        width, height = values[0], values[1]
        return (width, height, values[2:2 + width * height])

    def urgent(self, window):
        """Whether the window's WM_HINTS carry the urgency flag (X11's attention request)."""
        out = subprocess.run(["xprop", "-id", str(window), "WM_HINTS"], capture_output=True, text=True).stdout
        return "urgency hint bit is set" in out

    def active_window(self):
        out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
        return out.stdout.strip()

    def close(self):
        try:
            self.bus.close_sync(None)
        except GLib.Error:
            pass  # the bus went first
        for proc in reversed(self.procs):
            if proc.stdout:
                proc.stdout.close()
            if proc.stderr:
                proc.stderr.close()
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def _page_name_ar():
    """The product's Arabic name, as the page's string table spells it."""
    brand = os.path.join(os.path.dirname(__file__), "..", "..", "..", "app", "src", "shared", "texts", "brand.ts")
    with open(brand, encoding="utf-8") as f:
        return re.search(r"nameAr: '(.*)'", f.read()).group(1)


PAGE_NAME_AR = _page_name_ar()
PAGE_MENU_AR = ["إظهار " + PAGE_NAME_AR, "محادثة جديدة", "-", "إنهاء " + PAGE_NAME_AR]

ARABIC = {
    "appName": "فسكت", "about": "حول فسكت", "settings": "الإعدادات…", "hide": "إخفاء فسكت",
    "quit": "إنهاء فسكت", "edit": "تحرير", "undo": "تراجع", "redo": "إعادة", "cut": "قص", "copy": "نسخ",
    "paste": "لصق", "selectAll": "تحديد الكل", "chats": "المحادثات", "newChat": "محادثة_جديدة",
    "closeWindow": "إغلاق النافذة", "window": "النافذة", "minimize": "تصغير", "show": "إظهار فسكت",
    "unread": "{n} غير مقروءة",
}


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.s = Session(watcher=True, notifications=True)
        self.addCleanup(self.s.close)
        self.s.start()

    def test_menu_and_tooltip_follow_labels_and_unread(self):
        s = self.s
        self.assertFalse(s.item_property("ItemIsMenu"), "a left click must not open the menu")
        pixmaps = s.item_property("IconPixmap")
        self.assertEqual((pixmaps[0][0], pixmaps[0][1], len(pixmaps[0][2])), (32, 32, 32 * 32 * 4))

        # The page sends its own Arabic labels once, when its shell code has loaded (the shell's English
        # defaults alone are checked in shell_commands_test). That is the marker: only once they have
        # arrived does this test set its own, so the page's can no longer land on top of them. The page
        # posts its unread count in the same turn, so that call too is ahead of this test's.
        s.wait_for_page_labels()
        ids = [i for i, _ in s.menu()]

        want = ["إظهار فسكت", "محادثة__جديدة", "-", "إنهاء فسكت"]  # an underscore is shown as written
        self.assertEqual(s.invoke("shell_set_labels", {"labels": ARABIC}), {"ok": None})
        wait_until("this test's labels", lambda: [t for _, t in s.menu()] == want)
        # New labels keep the rows' ids: a host that read the layout before them can still click a row.
        self.assertEqual([i for i, _ in s.menu()], ids)
        self.assertEqual(s.item_property("ToolTip")[2], "فسكت")
        wait_until("the window title in Arabic", lambda: s.window_title() == "فسكت", timeout=60.0)

        self.assertEqual(s.invoke("shell_set_unread", {"count": 3}), {"ok": None})
        self.assertEqual(s.item_property("ToolTip")[2], "فسكت · 3 غير مقروءة")
        bad = s.invoke("shell_set_unread", {"count": -1})
        self.assertIn("invalid args `count` for command `shell_set_unread`", bad["err"])
        self.assertEqual(s.item_property("ToolTip")[2], "فسكت · 3 غير مقروءة")
        self.assertEqual(s.invoke("shell_set_unread", {"count": 0}), {"ok": None})
        self.assertEqual(s.item_property("ToolTip")[2], "فسكت")

    def test_the_window_shows_the_applications_mark_as_its_icon(self):
        s = self.s
        # The tray's image is the application's mark, as ARGB in network order.
        width, height, data = s.item_property("IconPixmap")[0]
        mark = [int.from_bytes(bytes(data[i:i + 4]), "big") for i in range(0, len(data), 4)]
        window = wait_until("the main window", lambda: s.visible_windows())[0]
        self.assertEqual(wait_until("the window's icon", lambda: s.window_icon(window)), (width, height, mark))
        # The unread badge is drawn over it, and goes again with the count.
        s.wait_for_page_labels()  # the page's own count has arrived: this test's comes after it
        self.assertEqual(s.invoke("shell_set_unread", {"count": 3}), {"ok": None})
        wait_until("the badge on the icon", lambda: s.window_icon(window) not in (None, (width, height, mark)))
        self.assertEqual(s.invoke("shell_set_unread", {"count": 0}), {"ok": None})
        wait_until("the mark alone again", lambda: s.window_icon(window) == (width, height, mark))

    def test_close_hides_activate_shows_and_quit_exits_zero(self):
        s = self.s
        s.wait_for_page_labels()  # menu rows keep their ids from here on
        window = wait_until("the main window", lambda: s.visible_windows())[0]
        request_close(window)
        wait_until("the window to hide", lambda: not s.visible_windows())
        self.assertEqual(s.wm_state(window), "", "hidden to the tray, not minimized")
        self.assertIsNone(s.app.poll(), "closing must not end the program")

        # A notification while the window is hidden is still shown (the attention request waits for the map).
        self.assertEqual(s.invoke("shell_notify", {"title": "t", "body": "b"}), {"ok": None})

        s.click_menu(Session.NEW_CHAT)
        wait_until("the window to show", lambda: s.visible_windows())
        request_close(window)
        wait_until("the window to hide", lambda: not s.visible_windows())

        s.call(s.item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
               GLib.Variant("(ii)", (0, 0)))
        wait_until("the window to show", lambda: s.visible_windows())

        s.click_menu(Session.QUIT)
        self.assertEqual(s.app.wait(120), 0)

    def test_notify_shows_literal_text_once_and_asks_for_attention(self):
        s = self.s
        mock = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock")
        wait_until("the main window", lambda: s.visible_windows())
        s.call(*mock, "ClearCalls")
        body = "<b>hi</b> & <a href='https://example.invalid'>x</a>"
        self.assertEqual(s.invoke("shell_notify", {"title": "Ali <Admin>", "body": body}), {"ok": None})
        calls = [c for c in s.call(*mock, "GetCalls")[0] if c[1] == "Notify"]
        self.assertEqual(len(calls), 1)
        app_name, _, _, summary, shown_body, *_ = calls[0][2]
        self.assertEqual(summary, "Ali <Admin>")
        caps = s.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      "org.freedesktop.Notifications", "GetCapabilities")[0]
        if "body-markup" in caps:
            self.assertEqual(shown_body, GLib.markup_escape_text(body))
        else:
            self.assertEqual(shown_body, body)
        # Empty texts go through unchanged.
        self.assertEqual(s.invoke("shell_notify", {"title": "", "body": ""}), {"ok": None})
        self.assertEqual(len([c for c in s.call(*mock, "GetCalls")[0] if c[1] == "Notify"]), 2)

        # The attention request: an inactive window gets the urgency hint, which goes when the window is
        # focused again. The calls above may have marked it already (other tests' windows can hold the
        # focus), so it is focused first; then another client's window takes the focus.
        window = s.window_id()

        def focus(target):
            subprocess.run(["xdotool", "windowactivate", target], capture_output=True)
            return s.active_window() == str(target)
        wait_until("the main window to take the focus", lambda: focus(window))
        wait_until("no urgency hint on the focused window", lambda: not s.urgent(window), timeout=60.0)
        title = "vesket-focus-thief-%d" % os.getpid()
        other = subprocess.Popen(["xmessage", "-title", title, "another window"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        thief = wait_until("the other window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
            capture_output=True, text=True).stdout.split())[0]
        wait_until("the other window to take the focus", lambda: focus(thief))
        self.assertFalse(s.urgent(window))
        self.assertEqual(s.invoke("shell_notify", {"title": "t", "body": "b"}), {"ok": None})
        wait_until("the urgency hint", lambda: s.urgent(window), timeout=60.0)
        wait_until("the main window to take the focus", lambda: focus(window))
        wait_until("the urgency hint to go", lambda: not s.urgent(window), timeout=60.0)


class ShellLimitsTest(unittest.TestCase):
    """The shell's own texts are bounded, and a page string with a lone surrogate does not lose its call."""

    def setUp(self):
        self.s = Session(watcher=True, notifications=True)
        self.addCleanup(self.s.close)
        self.s.start()

    def notify_calls(self):
        mock = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock")
        return [c[2] for c in self.s.call(*mock, "GetCalls")[0] if c[1] == "Notify"]

    def test_overlong_labels_are_refused_before_the_window_sees_them(self):
        s = self.s
        # The page's own labels are the marker: once they are on show, nothing else changes the texts.
        page_menu = s.wait_for_page_labels()
        wait_until("the page's window title", lambda: s.window_title() == PAGE_NAME_AR, timeout=60.0)

        # Ten megabytes of title took the window system over 30 s a call and grew the shell by gigabytes.
        answer = s.invoke_js("shell_set_labels",
                             "{labels: {...%s, appName: 'x'.repeat(10 << 20)}}" % json.dumps(ARABIC))
        self.assertEqual(answer, {"err": {"code": "invalid_input",
                                          "message": "invalid input: the label appName is longer than 1024 bytes"}})
        self.assertEqual([t for _, t in s.menu()], page_menu)
        self.assertEqual(s.item_property("ToolTip")[2], PAGE_NAME_AR)
        self.assertEqual(s.window_title(), PAGE_NAME_AR)

        # Labels within the bound still go through.
        self.assertEqual(s.invoke("shell_set_labels", {"labels": dict(ARABIC, appName="ف" * 512)}), {"ok": None})
        wait_until("the window title at the bound", lambda: s.window_title() == "ف" * 512, timeout=60.0)

    def test_a_sender_name_with_a_lone_surrogate_is_notified(self):
        s = self.s
        wait_until("the main window", lambda: s.visible_windows())
        # A name cut inside a surrogate pair, as another client may send it; another lone one sits under a
        # key the command ignores. Both were "malformed call" and the notification was lost.
        answer = s.invoke("shell_notify", {"title": "Ali \ud83d", "body": "hi \udc00there", "sender": "\ud800"})
        self.assertEqual(answer, {"ok": None})
        calls = self.notify_calls()
        self.assertEqual([(c[3], c[4]) for c in calls], [("Ali \ufffd", "hi \ufffdthere")])

        # Texts beyond the bounds are refused and reach no notification server.
        answer = s.invoke_js("shell_notify", "{title: 't', body: 'b'.repeat(10 << 20)}")
        self.assertEqual(answer["err"], {"code": "invalid_input",
                                         "message": "invalid input: a notification body is at most 8192 bytes"})
        self.assertEqual(s.invoke("shell_notify", {"title": "after", "body": "b"}), {"ok": None})
        self.assertEqual([c[3] for c in self.notify_calls()], ["Ali \ufffd", "after"])


class MarkupServerTest(unittest.TestCase):
    """A notification server that reads markup in bodies gets the body escaped."""

    def test_body_is_escaped_for_a_markup_server(self):
        s = Session(watcher=False, notifications=True)
        self.addCleanup(s.close)
        mock = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock")
        s.call(*mock, "AddMethod", GLib.Variant("(sssss)", (
            "org.freedesktop.Notifications", "GetCapabilities", "", "as", "ret = ['body', 'body-markup']")))
        s.start()
        body = "<i>a</i> & b"
        self.assertEqual(s.invoke("shell_notify", {"title": "<t>", "body": body}), {"ok": None})
        calls = [c for c in s.call(*mock, "GetCalls")[0] if c[1] == "Notify"]
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0][2][3], "<t>")
        self.assertEqual(calls[0][2][4], "&lt;i&gt;a&lt;/i&gt; &amp; b")


HOSTILE_CALLS = r"""
new Promise(resolve => {
  const deep = '['.repeat(90000) + ']'.repeat(90000);
  const calls = {
    900001: '{"id":900001,"cmd":"shell_app_info","bytes":"yes"}',
    900002: '{"id":900002,"cmd":"shell_set_unread","args":{"count":' + deep + '}}',
    900003: '{"id":900003,"cmd":"core_close_device","args":{"name":' + deep + '}}',
    900004: '{"id":900004,"cmd":"core_history","args":{"name":"d","chatId":"c","limit":"' + 'x'.repeat(10000000) + '"}}',
    // Texts that are not JSON as a whole: an unescaped NUL, something after the object.
    900005: '{"id":900005,"cmd":"shell_app_info","args":{"x":"a\u0000b"}}',
    900006: '{"id":900006,"cmd":"shell_app_info","args":{}}junk',
  };
  const answers = {};
  document.addEventListener('webshell:reply', e => {
    const msg = JSON.parse(e.detail);
    if (!(msg.id in calls)) return;
    answers[msg.id] = msg;
    if (Object.keys(answers).length === Object.keys(calls).length) resolve(answers);
  });
  for (const text of Object.values(calls)) document.dispatchEvent(new CustomEvent('webshell:call', {detail: text}));
})
"""


class HostileCallTest(unittest.TestCase):
    """Calls a page script can make by hand: the program answers each and keeps running."""

    def test_hostile_calls_are_answered_and_the_program_keeps_running(self):
        s = Session(watcher=False)
        self.addCleanup(s.close)
        s.start()
        wait_until("the main window", lambda: s.visible_windows())
        answers = s.eval(HOSTILE_CALLS)
        for id in ("900001", "900005", "900006"):
            self.assertEqual(answers[id], {"id": int(id), "ok": False, "value": "malformed call"})
        self.assertEqual(answers["900002"]["value"],
                         "invalid args `count` for command `shell_set_unread`: "
                         "the value is nested more than 128 levels deep")
        self.assertEqual(answers["900003"]["value"],
                         "invalid args `name` for command `core_close_device`: "
                         "the value is nested more than 128 levels deep")
        self.assertEqual(answers["900004"]["value"],
                         "invalid args `limit` for command `core_history`: invalid type: string \"" + "x" * 128 +
                         "...\", expected u32")
        self.assertIsNone(s.app.poll())
        self.assertEqual(s.invoke("shell_app_info", {})["ok"]["version"], "0.1.0")


class SlowNotificationServerTest(unittest.TestCase):
    """A notification server that is slow to answer holds up neither the window nor other calls."""

    def test_the_window_answers_while_a_notification_waits(self):
        s = Session(watcher=False, notifications=True)
        self.addCleanup(s.close)
        arrived, release = os.path.join(s.home, "arrived"), os.path.join(s.home, "release")
        # The server notes that the call arrived, then holds its answer until the test releases it.
        code = ("import os, time\nopen(%r, 'w').close()\nwhile not os.path.exists(%r):\n    time.sleep(0.05)\nret = 7"
                % (arrived, release))
        mock = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock")
        s.call(*mock, "AddMethod", GLib.Variant("(sssss)", (
            "org.freedesktop.Notifications", "Notify", "susssasa{sv}i", "u", code)))
        s.start()
        wait_until("the main window", lambda: s.visible_windows())
        s.eval("""(window.__notified = null, window.__notify = window.__WEBSHELL_IPC__
          .invoke('shell_notify', {title: 't', body: 'b'}).then(() => (window.__notified = true)), true)""")
        wait_until("the notification at the server", lambda: os.path.exists(arrived))
        # While the server holds the notification, a main-thread command is answered.
        info = s.eval("""window.__WEBSHELL_IPC__.invoke('shell_app_info', {})
          .then(info => ({version: info.version, notified: window.__notified}))""")
        self.assertEqual(info, {"version": "0.1.0", "notified": None}, "a main-thread command waited for the server")
        open(release, "w").close()
        # Released, the notification is shown; on a loaded machine the hold can outlast the shell's own
        # limit for the server's answer, and then the call ends with that time-out instead.
        outcome = s.eval("window.__notify.then(() => 'shown', e => JSON.stringify(e))")
        self.assertTrue(outcome == "shown" or "Timeout was reached" in outcome, outcome)
        calls = [c for c in s.call(*mock, "GetCalls")[0] if c[1] == "Notify"]
        self.assertEqual(len(calls), 1)


class NoTrayHostTest(unittest.TestCase):
    """Hidden, the window could be shown again (or the program quit) only from the tray icon: while no
    host shows that icon, closing the window ends the program like any window without a tray icon."""

    def test_close_ends_the_program_when_no_host_shows_the_tray_icon(self):
        for name, session in (("no watcher", dict(watcher=False)),
                              ("a watcher without a host", dict(watcher=True, host=False))):
            with self.subTest(name):
                s = Session(**session)
                self.addCleanup(s.close)
                s.start()
                window = wait_until("the main window", lambda: s.visible_windows())[0]
                request_close(window)
                self.assertEqual(s.app.wait(120), 0)


class SingleInstanceTest(unittest.TestCase):
    def test_second_launch_shows_the_first_window_and_ends(self):
        s = Session(watcher=True)
        self.addCleanup(s.close)
        first = s.start()
        for window in wait_until("the main window", lambda: s.visible_windows()):
            request_close(window)
        wait_until("the window to hide", lambda: not s.visible_windows())

        second = s.launch()
        self.assertEqual(second.wait(120), 0)
        self.assertEqual(s.visible_windows(second.pid), [])
        wait_until("the first window to show", lambda: s.visible_windows())
        self.assertIsNone(first.poll())


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class QuitCleanlyTest(unittest.TestCase):
    """Asked to end from outside (SIGTERM, SIGINT, the end of the session bus), the program quits as the
    tray's quit does: it closes its devices, so each database file holds the device's state and no
    write-ahead log is left. While it runs, a device's log reaches the file once its writes settle."""

    DEVICE = "mls-quit"
    ENTRIES = 40

    def start_with_writes(self):
        s = Session(watcher=False)
        self.addCleanup(s.close)
        s.start_keyring()
        s.start()
        wait_until("the main window", lambda: s.visible_windows())
        self.assertEqual(s.invoke("core_open_device", {"name": self.DEVICE, "userId": "u1", "deviceId": "d1"}),
                         {"ok": {"userId": "u1", "deviceId": "d1"}})
        # Many calls at once, so that the log holds them all before anything settles.
        script = ("Promise.all(Array.from({length: %d}, (_, i) => window.__WEBSHELL_IPC__.invoke('core_record', "
                  "{name: %s, chatId: 'c1', seq: i + 1, kind: 'notice', senderUserId: null, senderDeviceId: null, "
                  "sentAtMs: i, body: %s}))).then(v => ({ok: v}), e => ({err: e}))"
                  % (self.ENTRIES, json.dumps(self.DEVICE), json.dumps(b64(b"x" * 3000))))
        self.assertEqual(s.eval(script), {"ok": [True] * self.ENTRIES})
        return s

    def database(self, s, suffix=""):
        return os.path.join(s.home, "data", "app.vesket.client", "devices", self.DEVICE + ".db" + suffix)

    def log_size(self, s):
        try:
            return os.path.getsize(self.database(s, "-wal"))
        except FileNotFoundError:
            return 0

    def history(self, s):
        s.start()
        wait_until("the main window", lambda: s.visible_windows())
        self.assertEqual(s.invoke("core_open_device", {"name": self.DEVICE, "userId": "u1", "deviceId": "d1"})["ok"],
                         {"userId": "u1", "deviceId": "d1"})
        script = ("window.__WEBSHELL_IPC__.invoke('core_history', {name: %s, chatId: 'c1', limit: 1000})"
                  ".then(v => v.map(e => e.seq), e => ({err: e}))" % json.dumps(self.DEVICE))
        return s.eval(script)

    def test_signals_quit_with_status_zero_and_leave_no_log(self):
        for name, ask in (("SIGTERM", lambda s: s.app.send_signal(signal.SIGTERM)),
                          ("SIGINT", lambda s: s.app.send_signal(signal.SIGINT)),
                          ("the session bus's end", lambda s: s.procs[0].terminate())):
            with self.subTest(name):
                s = self.start_with_writes()
                ask(s)
                self.assertEqual(s.app.wait(120), 0)
                self.assertEqual(self.log_size(s), 0, "the device's log was left holding its state")
                if name == "SIGTERM":
                    # Read back from the file alone: the state is all there.
                    self.assertEqual(self.history(s), list(range(self.ENTRIES, 0, -1)))

    def test_a_crash_after_the_writes_settled_finds_the_state_in_the_file(self):
        s = self.start_with_writes()
        wait_until("the log to reach the file", lambda: self.log_size(s) == 0 and os.path.exists(self.database(s)))
        s.app.send_signal(signal.SIGKILL)
        s.app.wait(120)
        if os.path.exists(self.database(s, "-wal")):
            os.remove(self.database(s, "-wal"))  # what the file holds is read alone
        self.assertEqual(self.history(s), list(range(self.ENTRIES, 0, -1)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
