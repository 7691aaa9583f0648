// The keyring scripts/run keeps from run to run (scripts/lib/run-keyring --kept, as scripts/run starts
// the window where no desktop keyring answers): the real window on a D-Bus session of its own, signed
// in as the demo account, receives the phone's greeting in the encrypted group; after the program
// and its keyring have ended, a second run with the same password comes back signed in on the same
// device, and the group's history opens from the device's encrypted database.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Desktop, freshHome, importTs, q, root, settles, startTestServer, waitFor, windowProgram } from './harness.mjs';

const { DEMO_GREETING } = await importTs('testserver/src/demo-phone.ts');

const PASSWORD = 'kept keyring test';

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The window on a bus of its own with the kept keyring in KEYRING, unlocked with PASSWORD through a pipe. */
async function startKept(home, keyring, server) {
  const port = await freePort();
  const child = spawn('dbus-run-session', ['--', 'bash', path.join(root, 'scripts/lib/run-keyring'), '--kept', keyring, windowProgram], {
    env: {
      ...process.env,
      ...home.env,
      DBUS_SESSION_BUS_ADDRESS: '',
      NO_AT_BRIDGE: '1',
      WEBSHELL_CREDENTIAL_STORE: 'secret-service',
      VESKET_TRUST_CERT: server.certPath,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
    detached: true,
  });
  child.stdin.end(PASSWORD);
  const desktop = new Desktop(child, port, home);
  child.stdout.on('data', (d) => (desktop.output += d));
  child.stderr.on('data', (d) => (desktop.output += d));
  child.on('exit', (code, signal) => (desktop.exit = { code, signal }));
  await waitFor(() => desktop.eval('document.readyState === "complete"').catch(() => false), 'the page', 120000);
  return desktop;
}

/** Ends the run: the program, run-keyring and its keyring daemon, as the end of scripts/run does. */
async function stopKept(desktop) {
  desktop.closeEvaluator();
  if (desktop.exit) return;
  const exited = new Promise((r) => desktop.child.once('exit', r));
  process.kill(-desktop.child.pid, 'SIGTERM');
  await exited;
}

const bubbles = (desktop) => desktop.eval(`[...document.querySelectorAll('[data-testid="body"]')].map((b) => b.textContent)`);

async function openChat(desktop, chatId) {
  await waitFor(() => desktop.eval(`(() => { const row = ${q(`chat-row-${chatId}`)}; row?.click(); return row !== null })()`), 'the chat row', 90000);
  await waitFor(() => desktop.eval(`${q('composer-input')} !== null`), 'the composer of the encrypted chat', 90000);
}

test('a second run with the kept keyring finds the device and its encrypted history', async (t) => {
  const server = await startTestServer({ seedDemo: true });
  const home = freshHome();
  const keyring = path.join(home.dir, 'kept-keyring');
  let desktop = null;
  t.after(async () => {
    if (desktop) await stopKept(desktop);
    await server.close();
    rmSync(home.dir, { recursive: true, force: true });
  });
  const h = server.h;
  const chatId = server.demo.encryptedChatId;
  const desktopDevices = () =>
    [...h.server.store.mls.devices.values()].filter((d) => d.userId === server.demo.userId && d.id !== server.demo.phoneDevice.deviceId).map((d) => d.id);

  desktop = await startKept(home, keyring, server);
  const otp = await server.call('POST', '/auth/otp/request', { phone: '0770 123 4567' });
  const signedIn = await server.call('POST', '/auth/otp/verify', { phone: otp.phone, code: otp.devCode, requestId: otp.requestId, device: 'Vesket desktop', platform: 'linux' });
  await desktop.signIn({ userId: server.demo.userId, token: signedIn.token }, { lang: 'en' });
  await openChat(desktop, chatId);
  await settles(() => bubbles(desktop), [DEMO_GREETING], 'the phone greeting in the first run');
  const [device] = await waitFor(() => (desktopDevices().length ? desktopDevices() : null), "the window's device");
  await stopKept(desktop);
  assert.ok(existsSync(path.join(keyring, 'data/keyrings/login.keyring')), 'the keyring stays after the run');
  assert.ok(!existsSync(path.join(keyring, 'one-run')));

  // The second run: signed in from the kept keyring, the same device, the history readable.
  desktop = await startKept(home, keyring, server);
  await openChat(desktop, chatId);
  await settles(() => bubbles(desktop), [DEMO_GREETING], 'the greeting read again from the device database');
  assert.deepEqual(desktopDevices(), [device], 'no new device was made');
  assert.equal(await desktop.eval(`${q('notice-row')} === null`), true, 'no notice in the chat');
});
