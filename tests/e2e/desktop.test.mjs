// The real desktop executable under a virtual display: the embedded page paints, talks to the shell
// through the bridge, runs under the content security policy, keeps its window on the app origin, and
// its window keeps its size and place across a restart.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { Desktop, freshHome, xdotool, shareNotColour, root } from './harness.mjs';
import { waitFor } from '../support/wait.mjs';

// Each test stops the programs it started, so windows of one test never stand in another's way.
let running = [];
afterEach(async () => {
  for (const d of running) await d.stop();
  running = [];
});

async function startDesktop(home) {
  const desktop = await Desktop.start(home);
  running.push(desktop);
  return desktop;
}

test('the page paints and shows the shell answer it asked for through the bridge', async () => {
  const home = freshHome();
  const desktop = await startDesktop(home);
  // Signed out, the page opens sign-in (on the desktop: device linking first).
  const shown = await waitFor(
    () => desktop.eval('location.pathname === "/login" || location.pathname === "/link-device" ? (document.querySelector("[data-testid]") ? location.pathname : null) : null'),
    'the sign-in screen',
  );
  assert.ok(['/login', '/link-device'].includes(shown), shown);
  // The bridge answers the page with exactly the shell's object.
  const info = await desktop.eval('window.__WEBSHELL_IPC__.invoke("shell_app_info", {})');
  assert.deepEqual(Object.keys(info), ['version', 'ciphersuite', 'os', 'updates']);
  assert.equal(info.ciphersuite, 'MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519');
  assert.equal(info.os, 'linux');
  // Before the page paints, the window shows only its background colour; afterwards the screen puts
  // other pixels on it. The screen's elements exist a frame or more before the compositor shows them,
  // so the screenshot is taken again until they do.
  const windowId = await desktop.windowId();
  let share = 0;
  try {
    await waitFor(async () => {
      share = await shareNotColour(windowId, path.join(home.dir, 'window.png'), '#FAF9FE');
      return share > 0.001;
    }, 'the screen painted', 10000);
  } catch {
    assert.fail(`only ${share} of the window differs from the background`);
  }
  const failure = await desktop.eval('window.__WEBSHELL_IPC__.invoke("core_nope", {}).then(() => "answered", (e) => e)');
  assert.equal(failure, 'Command core_nope not found');
});

test('the content security policy holds inside the webview', async () => {
  const desktop = await startDesktop(freshHome());
  await waitFor(() => desktop.eval('document.readyState === "complete"'), 'the page');
  // Code the page itself runs (a timer callback) may not turn strings into code.
  const evalResult = await desktop.eval(
    'new Promise((r) => setTimeout(() => { try { eval("1"); r("ran") } catch (e) { r(e.name) } }, 0))');
  assert.equal(evalResult, 'EvalError');
  const wasm = await desktop.eval(
    'WebAssembly.instantiate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => "instantiated", (e) => e.name)');
  assert.equal(wasm, 'CompileError');
  // An inline script runs as it is inserted; a refused one is reported by a violation event after it.
  const inline = await desktop.eval(`new Promise((r) => {
    document.addEventListener("securitypolicyviolation", () => r(window.__inlineRan === true), { once: true });
    const s = document.createElement("script"); s.textContent = "window.__inlineRan = true";
    document.head.appendChild(s); if (window.__inlineRan) r(true) })`);
  assert.equal(inline, false);
});

test('only the app page in the main frame can reach the shell; other origins never load in the window', async () => {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.end('<script>window.webkit && window.webkit.messageHandlers && 1</script>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const foreign = `http://127.0.0.1:${server.address().port}/`;
  try {
    const desktop = await startDesktop(freshHome());
    await waitFor(() => desktop.eval('document.readyState === "complete" && !!window.__WEBSHELL_IPC__'), 'the bridge');
    // A frame of the page has no way to the shell: no marker, no message handler.
    const frame = await desktop.eval(`new Promise((r) => {
      const f = document.createElement("iframe"); f.srcdoc = "<p>frame</p>";
      f.onload = () => r({ marker: typeof f.contentWindow.__WEBSHELL_IPC__,
                           handlers: Object.keys((f.contentWindow.webkit || {}).messageHandlers || {}) });
      document.body.appendChild(f) })`);
    assert.deepEqual(frame, { marker: 'undefined', handlers: [] });
    // Nor does the page's own world see the shell's message handler: only the injected bridge can call.
    assert.deepEqual(await desktop.eval('Object.keys((window.webkit || {}).messageHandlers || {})'), []);
    // Navigating the window to another origin is cancelled: the foreign server is never asked. The
    // shell answers a command the page sends after the navigation only once it has decided on the
    // navigation, so an allowed one would have begun to leave the page (or taken it away) by then.
    const leaving = await desktop.eval(`new Promise((r) => {
      let leaving = false;
      addEventListener("beforeunload", () => { leaving = true });
      location.href = ${JSON.stringify(foreign)};
      setTimeout(() => setTimeout(() => window.__WEBSHELL_IPC__.invoke("core_nope", {}).finally(() => r(leaving)), 0), 0) })`);
    assert.equal(leaving, false);
    assert.equal(await desktop.eval('location.origin'), 'webshell://localhost');
    assert.deepEqual(requests, []);
  } finally {
    server.close();
  }
});

test('the window opens at 1100 by 760 and keeps its size and place across a restart', async () => {
  const home = freshHome();
  const first = await startDesktop(home);
  await waitFor(() => first.eval('document.readyState === "complete"'), 'the page');
  const start = await first.geometry();
  assert.equal(start.width, 1100);
  assert.equal(start.height, 760);
  // Centred on the 1920-pixel-wide virtual screen when no saved state exists.
  assert.ok(Math.abs(start.x + start.width / 2 - 960) <= 20, JSON.stringify(start));
  const id = await first.windowId();
  await xdotool('windowsize', id, '900', '640');
  await xdotool('windowmove', id, '100', '120');
  const stateFile = path.join(home.env.XDG_DATA_HOME, 'app.vesket.client', '.window-state.json');
  await waitFor(() => existsSync(stateFile) && JSON.parse(readFileSync(stateFile, 'utf8')).main?.width === 900,
    'the saved window state');
  const moved = await first.geometry();
  await first.stop();

  const second = await startDesktop(home);
  await second.windowId();
  const restored = await waitFor(async () => {
    const g = await second.geometry();
    return g.width === moved.width && g.height === moved.height ? g : null;
  }, 'the restored size');
  assert.equal(restored.x, moved.x);
  assert.equal(restored.y, moved.y);
  // It cannot be made smaller than 400 by 560: asked for less, it takes its smallest size.
  await xdotool('windowsize', await second.windowId(), '200', '200');
  const small = await waitFor(async () => {
    const g = await second.geometry();
    return g.width !== restored.width || g.height !== restored.height ? g : null;
  }, 'the window resized');
  assert.ok(small.width >= 400 && small.height >= 560, JSON.stringify(small));
});

test('the page reaches the local test server only when the run names its certificate', async () => {
  const { spawn } = await import('node:child_process');
  const { mkdtempSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const certDir = mkdtempSync(path.join(tmpdir(), 'vesket-e2e-cert-'));
  // The server runs in a process group of its own, so stopping it stops every process it started.
  const server = spawn('npm', ['--prefix', path.join(root, 'testserver'), 'start', '--silent'], {
    env: { ...process.env, PORT: '0', CERT_DIR: certDir },
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  try {
    let text = '';
    server.stdout.on('data', (d) => (text += d));
    const origin = await waitFor(() => /^(https:\/\/127\.0\.0\.1:\d+)$/m.exec(text)?.[1], 'the test server');
    const probe = `fetch(${JSON.stringify(origin + '/me')}).then((r) => r.status, (e) => e.name)`;

    const trusting = await Desktop.start(freshHome(), { VESKET_TRUST_CERT: path.join(certDir, 'cert.pem') });
    running.push(trusting);
    await waitFor(() => trusting.eval('document.readyState === "complete"'), 'the page');
    // The server answers (401 without a session): TLS and CORS both let the page through.
    assert.equal(await trusting.eval(probe), 401);
    await trusting.stop();

    const plain = await Desktop.start(freshHome());
    running.push(plain);
    await waitFor(() => plain.eval('document.readyState === "complete"'), 'the page');
    assert.equal(await plain.eval(probe), 'TypeError');
  } finally {
    process.kill(-server.pid, 'SIGTERM');
    server.stdout.destroy();
  }
});
