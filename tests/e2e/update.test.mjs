// A background update through a real window: the update test executable (the desktop executable with an
// "updater" section it reads from a file at run time) checks a loopback server, downloads and verifies a
// package signed with a key made here, announces "desktop:update-ready" to the page (also again to a
// page that subscribes after a reload), and on `shell_install_update` replaces its own file and starts
// again as the new version, in the same process and window of a real display. The package is the same
// program built to report 0.2.0, so the restarted process is the real app and answers through its page.
//
// Run by ctest (desktop_update_e2e) with VESKET_UPDATE_TEST_APP and VESKET_UPDATE_TEST_NEXT naming the two
// builds; the test works on a copy in a temporary folder, never on the build output.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import crypto from 'node:crypto';
import net from 'node:net';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { Desktop, freshHome } from './harness.mjs';
import { waitFor } from '../support/wait.mjs';

const appBuild = process.env.VESKET_UPDATE_TEST_APP;
const nextBuild = process.env.VESKET_UPDATE_TEST_NEXT;
const EVENT = 'desktop:update-ready';

// --- minisign key pair and signature, made with the platform's own Ed25519 and BLAKE2b-512 ---

function minisignKeyPair() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const keyId = crypto.randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const line = Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64');
  return { keyId, privateKey, text: `untrusted comment: minisign public key ${keyId.toString('hex')}\n${line}\n` };
}

// The prehashed form ("ED"): the signature covers the file's BLAKE2b-512 digest, the global signature
// covers that signature followed by the trusted comment.
function minisignSign(key, bytes, trustedComment) {
  const digest = crypto.createHash('blake2b512').update(bytes).digest();
  const signature = crypto.sign(null, digest, key.privateKey);
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key.privateKey);
  return [
    'untrusted comment: signature from minisign secret key',
    Buffer.concat([Buffer.from('ED'), key.keyId, signature]).toString('base64'),
    `trusted comment: ${trustedComment}`,
    global.toString('base64'),
    '',
  ].join('\n');
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// --- the update server: release description for 0.1.0, 204 for anything else, the package behind a gate ---

async function startUpdateServer(describe, pkg) {
  const requests = [];
  let open;
  const gate = new Promise((resolve) => (open = resolve));
  let base;
  const server = http.createServer(async (req, res) => {
    requests.push(req.url);
    const release = /^\/linux-(x86_64|aarch64)\/([^/]+)\.json$/.exec(req.url);
    if (release) {
      if (release[2] !== '0.1.0') return res.writeHead(204).end();
      return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(describe(base)));
    }
    if (req.url === '/vesket-0.2.0-linux') {
      // Held back until the test releases it, the package trickles a byte at a time: the updater gives
      // up on a download that stalls for a minute, and a loaded machine can take that long to release.
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': pkg.length });
      let sent = 0;
      const trickle = setInterval(() => {
        if (sent < pkg.length - 1) res.write(pkg.subarray(sent, ++sent));
      }, 250);
      await gate;
      clearInterval(trickle);
      return res.end(pkg.subarray(sent));
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  return { server, requests, release: () => open(), base };
}

async function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A session bus of this test's own, so the app's single-instance name meets no other test's program.
async function privateBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { address, stop: () => bus.kill() };
}

// Starts the copied executable. As root, write permission bits bind only a process without the
// capability to override them, so the app runs without it (same user, same process id after setpriv).
async function startApp(exe, home, env) {
  const port = await freePort();
  const [command, args] = process.getuid() === 0
    ? ['setpriv', ['--inh-caps=-all', '--bounding-set=-dac_override,-dac_read_search', '--', exe]]
    : [exe, []];
  const child = spawn(command, args, {
    env: { ...process.env, ...home.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const desktop = new Desktop(child, port);
  child.stdout.on('data', (d) => (desktop.output += d));
  child.stderr.on('data', (d) => (desktop.output += d));
  child.on('exit', (code, signal) => (desktop.exit = { code, signal }));
  return desktop;
}

// Subscribes the page to the announcement; what arrives collects in window.__updates.
const subscribe = (desktop) => desktop.eval(
  `(window.__updates = [], window.__WEBSHELL_IPC__.listen(${JSON.stringify(EVENT)}, (v) => window.__updates.push(v)).then(() => true))`);
// The versions announced to the test's listener. The page's own shell code may subscribe at the same
// moment, and a late subscription announces the waiting update again to every listener of the page, so
// the test's listener can hear the same version twice: the versions are compared, not the count.
const announced = (desktop) => waitFor(() => desktop.eval('window.__updates?.length ? [...new Set(window.__updates)] : null'),
  `"${EVENT}" in the page`).catch((error) => {
  throw new Error(`${error.message}; the app wrote:\n${desktop.output}`);
});
const install = (desktop) => desktop.eval(
  'window.__WEBSHELL_IPC__.invoke("shell_install_update", {}).then((v) => ({ answered: v }), (e) => ({ failed: e }))');

let cleanup = [];
after(async () => {
  for (const step of cleanup.reverse()) await step();
});

test('an update is announced, survives a failed install, and installs by restarting as the new version', async () => {
  assert.ok(appBuild && nextBuild, 'VESKET_UPDATE_TEST_APP and VESKET_UPDATE_TEST_NEXT name the two builds');
  const oldBytes = readFileSync(appBuild);
  const newBytes = readFileSync(nextBuild);
  assert.notEqual(sha256(oldBytes), sha256(newBytes));

  const key = minisignKeyPair();
  const signature = minisignSign(key, newBytes, `timestamp:${Math.floor(Date.now() / 1000)} file:vesket-0.2.0-linux version:0.2.0`);
  const started = await startUpdateServer((base) => ({ version: '0.2.0', url: `${base}/vesket-0.2.0-linux`, signature }), newBytes);
  cleanup.push(() => {
    started.release();
    started.server.closeAllConnections();
    return new Promise((resolve) => started.server.close(resolve));
  });

  // The app: a copy of the 0.1.0 build alone in a folder of its own; its updater section in a file.
  const appDir = mkdtempSync(path.join(tmpdir(), 'vesket-update-app-'));
  cleanup.push(() => { chmodSync(appDir, 0o755); rmSync(appDir, { recursive: true, force: true }); });
  const exe = path.join(appDir, 'vesket-desktop');
  copyFileSync(appBuild, exe);
  chmodSync(exe, 0o755);
  const home = freshHome();
  cleanup.push(() => rmSync(home.dir, { recursive: true, force: true }));
  const sectionFile = path.join(home.dir, 'updater.json');
  writeFileSync(sectionFile, JSON.stringify({
    endpoints: [`${started.base}/{target}-{arch}/{current_version}.json`],
    pubkey: key.text,
  }));

  const bus = await privateBus();
  cleanup.push(() => bus.stop());
  const desktop = await startApp(exe, home, { VESKET_UPDATE_TEST_UPDATER: sectionFile, DBUS_SESSION_BUS_ADDRESS: bus.address });
  cleanup.push(() => desktop.stop());
  const pid = desktop.child.pid;
  await waitFor(() => desktop.eval('document.readyState === "complete" && !!window.__WEBSHELL_IPC__'), 'the bridge');
  assert.deepEqual(await desktop.eval('window.__WEBSHELL_IPC__.invoke("shell_app_info", {}).then((i) => [i.version, i.updates])'),
    ['0.1.0', true]);

  // While the package is held back, nothing waits: no announcement, and installing has nothing to take.
  assert.equal(await subscribe(desktop), true);
  assert.deepEqual(await install(desktop),
    { failed: { code: 'no_pending_update', message: 'no update is waiting to be installed' } });
  assert.deepEqual(await desktop.eval('window.__updates'), []);

  // The package arrives, verifies, and the subscribed page is told once, with the version.
  started.release();
  assert.deepEqual(await announced(desktop), ['0.2.0']);
  assert.ok(started.requests.includes('/linux-x86_64/0.1.0.json') || started.requests.includes('/linux-aarch64/0.1.0.json'),
    started.requests.join(' '));

  // After a reload the page subscribes again, late: the waiting update is announced to it again.
  await desktop.eval('(location.reload(), true)');
  await waitFor(() => desktop.eval('document.readyState === "complete" && !!window.__WEBSHELL_IPC__ && window.__updates === undefined'),
    'the reloaded page');
  assert.equal(await subscribe(desktop), true);
  assert.deepEqual(await announced(desktop), ['0.2.0']);

  // The executable's folder cannot be written: the install fails with an updater error, leaves the
  // executable and the folder as they were, and keeps the package.
  chmodSync(appDir, 0o555);
  const refused = await install(desktop);
  chmodSync(appDir, 0o755);
  assert.equal(refused.failed?.code, 'updater', JSON.stringify(refused));
  assert.match(refused.failed.message, /^cannot install the update: cannot create a file in /);
  assert.deepEqual(readdirSync(appDir), ['vesket-desktop']);
  assert.equal(sha256(readFileSync(exe)), sha256(oldBytes));
  assert.equal(desktop.exit, null);

  // Writable again, the second attempt installs the kept package and restarts: the same process now
  // runs the new file, and the window's page answers as 0.2.0.
  const requestsBefore = started.requests.length;
  // The process may be replaced before the inspector answers this evaluation: its answer is not awaited.
  await desktop.eval('(window.__WEBSHELL_IPC__.invoke("shell_install_update", {}), true)').catch(() => null);
  await waitFor(async () => {
    const info = await desktop.eval('window.__WEBSHELL_IPC__.invoke("shell_app_info", {})');
    return info.version === '0.2.0';
  }, 'the restarted app answering 0.2.0', 60000);
  assert.equal(desktop.exit, null, desktop.output);
  assert.equal(desktop.child.pid, pid);
  assert.equal(readlinkSync(`/proc/${pid}/exe`), exe);
  assert.deepEqual(readdirSync(appDir), ['vesket-desktop']);
  assert.equal(sha256(readFileSync(exe)), sha256(newBytes));
  // The restarted process checked for updates as 0.2.0 (and was told there is nothing newer).
  await waitFor(() => started.requests.slice(requestsBefore).some((u) => /\/0\.2\.0\.json$/.test(u)), 'the check as 0.2.0');
  assert.doesNotMatch(desktop.output, /update check failed/);
  const window = await desktop.windowId();
  assert.ok(window);
});
