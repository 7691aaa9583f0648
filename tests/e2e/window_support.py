"""What the window tests share: the real desktop program built around a page exported for the local
test server, that server started on the one port compiled into the page, an unlocked keyring on a
session's own bus, screenshots of the window.

  VESKET_DESKTOP_E2E   the program (default build/desktop/vesket-desktop-e2e, which scripts/build makes)
  VESKET_E2E_API_PORT  the port its page talks to (default 47613, the one scripts/build exports for)
  VESKET_E2E_APP_DIST  that page's export, for tests that also open it in a browser (default the
                       build tree's page-e2e beside the program's folder)
  SCREENSHOT_DIR       where screenshots of the window are kept (else the session's temporary home)

Every window test uses that one port, so window tests run one after the other, never side by side.
"""
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "desktop", "test", "integration"))
os.environ.setdefault("INSPECTOR_EVAL", os.path.join(ROOT, "libs", "webshell", "tools", "inspector-eval.mjs"))
import desktop_shell_test  # noqa: E402
from desktop_shell_test import Session, wait_until  # noqa: E402,F401

DESKTOP_E2E = os.environ.get("VESKET_DESKTOP_E2E", os.path.join(ROOT, "build", "desktop", "vesket-desktop-e2e"))
desktop_shell_test.DESKTOP = DESKTOP_E2E
E2E_PAGE = os.environ.get("VESKET_E2E_APP_DIST",
                          os.path.join(os.path.dirname(os.path.dirname(DESKTOP_E2E)), "page-e2e"))
PORT = int(os.environ.get("VESKET_E2E_API_PORT", "47613"))
SHOTS = os.environ.get("SCREENSHOT_DIR")
# How long a test waits for the port while another program holds it, in seconds.
PORT_WAIT = 300


def port_in_use():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", PORT)) == 0


def text_of(file, key):
    """A text of the page's string table (a one-line entry)."""
    with open(os.path.join(ROOT, "app", "src", "texts", file), encoding="utf-8") as f:
        match = re.search(r"^\s*%s:\s*['\"](.*)['\"],$" % key, f.read(), re.M)
    return match.group(1)


class TestServer:
    """The local test server over HTTPS on PORT. `extra_origins` are pages it answers besides the
    desktop's; `seed_demo` adds the demo account."""

    def __init__(self, extra_origins=(), seed_demo=False):
        if not os.access(DESKTOP_E2E, os.X_OK):
            raise AssertionError("no desktop program for the test server at %s (scripts/build makes it)" % DESKTOP_E2E)
        self.cert_dir = tempfile.mkdtemp(prefix="vesket-e2e-cert-")
        self.origin = "https://127.0.0.1:%d" % PORT
        self.errors = os.path.join(self.cert_dir, "server-errors.txt")
        env = dict(os.environ, PORT=str(PORT), CERT_DIR=self.cert_dir, EXTRA_ORIGINS=",".join(extra_origins),
                   SEED_DEMO="1" if seed_demo else "")
        # Another run's window test may hold the port for a while: wait for it, within limits.
        deadline = time.monotonic() + PORT_WAIT
        while not self._start(env):
            if not port_in_use() or time.monotonic() > deadline:
                with open(self.errors, encoding="utf-8", errors="replace") as f:
                    said = f.read()[-2000:]
                raise AssertionError("the test server did not start on port %d%s:\n%s" % (
                    PORT, " (another program kept it)" if port_in_use() else "", said))
            time.sleep(1)
        # The server keeps printing (sign-in codes among other things): read it all, so that a full
        # pipe never stops it.
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()
        self.cert = os.path.join(self.cert_dir, "cert.pem")
        self.tls = ssl.create_default_context(cafile=self.cert)

    def _start(self, env):
        """Starts the server; answers whether it came up (else it has exited). What it says on its
        error output goes to a file, shown when it stops."""
        with open(self.errors, "w") as errors:
            self.proc = subprocess.Popen(["npm", "--prefix", os.path.join(ROOT, "testserver"), "start", "--silent"],
                                         env=env, stdout=subprocess.PIPE, stderr=errors, text=True,
                                         start_new_session=True)
        self.lines = []
        while True:
            line = self.proc.stdout.readline()
            if not line:
                self.proc.wait()
                self.proc.stdout.close()
                return False
            self.lines.append(line.rstrip("\n"))
            if line.strip() == self.origin:
                return True

    def _drain(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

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
        self.reader.join(5)
        self.proc.stdout.close()
        with open(self.errors, encoding="utf-8", errors="replace") as f:
            said = f.read()
        if said.strip():
            sys.stderr.write("test server errors:\n" + said)
        shutil.rmtree(self.cert_dir, ignore_errors=True)


class PageEval:
    """Evaluates expressions in a session's page over one inspector connection kept open (starting
    node and connecting for every question costs about a second on a busy machine). Answers and
    failures as Session.eval."""

    def __init__(self, s):
        self.s = s
        self.proc = None

    def __call__(self, expression):
        if self.proc is None or self.proc.poll() is not None:
            self.proc = subprocess.Popen(["node", "--experimental-websocket", desktop_shell_test.INSPECTOR_EVAL,
                                          "127.0.0.1:%d" % self.s.port, "-"],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.s.procs.append(self.proc)
        self.proc.stdin.write(json.dumps(expression) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the page's evaluator ended")
        answer = json.loads(line)
        if "error" in answer:
            raise AssertionError("page script failed: " + answer["error"])
        return answer["value"]


def _unbase64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


# One entry of the page's durable store, or null.
DURABLE_GET = """new Promise((resolve, reject) => {
  const open = indexedDB.open('vesket-durable', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('entries');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const get = open.result.transaction('entries', 'readonly').objectStore('entries').get(%s);
    get.onsuccess = () => { open.result.close(); resolve(typeof get.result === 'string' ? get.result : null); };
    get.onerror = () => reject(get.error);
  };
})"""


def stored_text(s, user_id, key):
    """The page's local-storage entry KEY of USER_ID opened: the page stores a user's texts sealed
    ("zs1." + base64url of IV, ciphertext and tag; AES-GCM) under the user's data key, which the
    keychain holds. None when there is no entry. The outbox ("zelk.outbox." + USER_ID) is kept in the
    page's IndexedDB ("vesket-durable", store "entries") instead, sealed the same way."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    if key == "zelk.outbox." + user_id:
        stored = s.eval(DURABLE_GET % json.dumps(key))
    else:
        stored = s.eval("localStorage.getItem(%s)" % json.dumps(key))
    if stored is None:
        return None
    if not stored.startswith("zs1."):
        raise AssertionError("%s is stored in the clear: %r" % (key, stored[:80]))
    name = "zelk.data." + hashlib.sha256(user_id.encode()).hexdigest()[:32]
    data_key = s.invoke("keychain_get", {"key": name})["ok"]
    raw = _unbase64url(stored[4:])
    aad = b"vesket storage v1\0" + user_id.encode() + b"\0" + key.encode()
    return AESGCM(_unbase64url(data_key)).decrypt(raw[:12], raw[12:], aad).decode()


def upload_file(server, owner, name, mime, data):
    """Stores DATA on the test server as OWNER's file (kind "file") through its multipart upload, as a
    peer's app would; answers the file id."""
    boundary = uuid.uuid4().hex
    body = ("--%s\r\nContent-Disposition: form-data; name=\"kind\"\r\n\r\nfile\r\n"
            "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
            "Content-Type: %s\r\n\r\n" % (boundary, boundary, name, mime)).encode() + data + \
        ("\r\n--%s--\r\n" % boundary).encode()
    req = urllib.request.Request(server.origin + "/files", data=body, method="POST", headers={
        "content-type": "multipart/form-data; boundary=" + boundary, "authorization": "Bearer " + owner["token"]})
    with urllib.request.urlopen(req, context=server.tls) as res:
        return json.loads(res.read().decode())["fileId"]


def downloads_folder(s):
    """Makes the session's Downloads folder, named as the desktop's user folders name it; answers its path."""
    downloads = os.path.join(s.home, "Downloads")
    os.makedirs(downloads)
    os.makedirs(s.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return downloads


def window_session(server, notifications=False, keyring=True):
    """A session (private bus, home, tray watcher) whose program trusts the test server and keeps its
    session token in an unlocked keyring of its own; with `keyring` false, no keyring answers on the
    bus (none runs, and none is started on demand) until the test starts one (start_keyring). The
    caller closes it."""
    s = Session(watcher=True, notifications=notifications, activation=keyring)
    s.env["XDG_RUNTIME_DIR"] = os.path.join(s.home, "run")
    os.makedirs(s.env["XDG_RUNTIME_DIR"], mode=0o700)
    if keyring:
        start_keyring(s)
    s.env.update(WEBSHELL_CREDENTIAL_STORE="secret-service", VESKET_TRUST_CERT=server.cert)
    s.eval = PageEval(s)
    return s


def start_keyring(s):
    """An unlocked keyring on the session's bus, kept in the session's home."""
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               env=s.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    s.procs.append(keyring)
    keyring.stdin.write(b"vesket-test")
    keyring.stdin.close()
    wait_until("the keyring", lambda: s.has_owner("org.freedesktop.secrets"))


def screenshot(s, name):
    """Saves the program's main window as NAME.png (under SCREENSHOT_DIR when set) and answers the path."""
    window = wait_until("the main window", lambda: s.window_id())
    shot = os.path.join(SHOTS or s.home, name + ".png")
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
    subprocess.run(["import", "-window", window, shot], check=True)
    return shot


def share_not(shot, colour):
    """The share of a screenshot's pixels that differ from a colour (2% fuzz)."""
    return float(subprocess.run(["convert", shot, "-fill", "black", "-fuzz", "2%", "+opaque", colour,
                                 "-fill", "white", "-opaque", colour, "-colorspace", "gray",
                                 "-format", "%[fx:1-mean]", "info:"],
                                capture_output=True, text=True, check=True).stdout)
