// The real desktop window with a device database damaged between two starts: the second start keeps
// the file (moved aside under a name that says it is damaged, byte for byte as it was), starts no new
// device on its own, and tells the user on the chat list, in Arabic and in English, while the plain
// chats go on. Only the button starts a new device. The same holds for a device killed while its state
// was in its write-ahead log, when a frame of the log that a commit made part of the device is damaged:
// the start does not open an older device.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Session, textOf, waitFor, windowTest } from './harness.mjs';

const PAGE = 4096;
const LOG_HEADER = 32;
const FRAME = 24 + PAGE;

test('a damaged device database is kept, and the user chooses a new device', async (t) => {
  const { server, session } = await windowTest(t);
  const me = await server.user('Me');
  const rana = await server.user('Rana');
  const plain = await server.call('POST', '/chats/direct', { userId: me.userId }, rana.token);
  await server.call('POST', `/chats/${plain.id}/messages`, { body: 'plain hello', clientId: 'r-1' }, rana.token);
  const devicesFolder = path.join(session.env.XDG_DATA_HOME, 'app.vesket.client', 'devices');

  let desktop = await session.start();
  /** The keychain's MLS device id, or null (also while the page reloads). */
  const deviceId = async () => (await desktop.invoke('keychain_get', { key: 'zelk.mls.device' }).catch(() => ({}))).ok ?? null;
  await desktop.signIn(me, { lang: 'ar' });
  const oldId = await waitFor(deviceId, 'the MLS device', 90000);
  const name = `mls-${oldId}`;
  const database = path.join(devicesFolder, `${name}.db`);
  await waitFor(() => desktop.has(`chat-row-${plain.id}`), 'the chat list', 90000);
  await session.clickMenu(Session.QUIT);
  assert.equal(await desktop.exited(), 0);

  // Between the two starts one byte of the database's second page changes.
  const damaged = readFileSync(database);
  assert.ok(damaged.length > 3 * PAGE, `${damaged.length} bytes`);
  damaged[PAGE + 900] ^= 0x08;
  writeFileSync(database, damaged);

  desktop = await session.start();
  await waitFor(() => desktop.has('mls-unreadable'), 'the notice', 90000);
  await waitFor(() => desktop.has(`chat-row-${plain.id}`), 'the plain chat beside it', 90000);
  const text = await desktop.eval(`document.querySelector('[data-testid="mls-unreadable"]').innerText`);
  for (const key of ['mlsUnreadableTitle', 'mlsStoreDamaged', 'mlsNewDevice']) assert.ok(text.includes(textOf('ar.ts', key)), `${key} in ${text}`);
  await desktop.screenshot('window-unreadable-ar');
  await desktop.eval("localStorage.setItem('zelk.lang', 'en'); location.reload(); 1");
  await waitFor(
    async () => (await desktop.has('mls-unreadable')) && (await desktop.eval('document.body.innerText')).includes(textOf('en.ts', 'mlsUnreadableTitle')),
    'the notice in English',
    90000,
  );
  await desktop.screenshot('window-unreadable-en');

  // Kept whole under a name that says so; the device is the old one until the user chooses.
  const kept = readdirSync(devicesFolder).filter((f) => f.startsWith(`${name}.damaged-`) && f.endsWith('.db'));
  assert.equal(kept.length, 1, JSON.stringify(readdirSync(devicesFolder)));
  assert.ok(readFileSync(path.join(devicesFolder, kept[0])).equals(damaged), 'the damaged file is kept byte for byte');
  assert.equal(existsSync(database), false);
  assert.equal(await deviceId(), oldId);

  await desktop.clickId('mls-new-device');
  const newId = await waitFor(async () => {
    const id = await deviceId();
    return id !== null && id !== oldId ? id : null;
  }, 'a new MLS device', 90000);
  await waitFor(async () => !(await desktop.has('mls-unreadable')), 'the notice gone', 90000);
  assert.ok(existsSync(path.join(devicesFolder, `mls-${newId}.db`)));
  assert.ok(readdirSync(devicesFolder).includes(kept[0]));
});

test('a device killed with its state in the log, and a committed frame of the log damaged, is refused as damaged', async (t) => {
  const { server, session } = await windowTest(t);
  const me = await server.user('Me');
  const rana = await server.user('Rana');
  const plain = await server.call('POST', '/chats/direct', { userId: me.userId }, rana.token);
  await server.call('POST', `/chats/${plain.id}/messages`, { body: 'plain hello', clientId: 'r-1' }, rana.token);
  const devicesFolder = path.join(session.env.XDG_DATA_HOME, 'app.vesket.client', 'devices');

  let desktop = await session.start();
  const deviceId = async () => (await desktop.invoke('keychain_get', { key: 'zelk.mls.device' }).catch(() => ({}))).ok ?? null;
  await desktop.signIn(me, { lang: 'en' });
  const oldId = await waitFor(deviceId, 'the MLS device', 90000);
  const name = `mls-${oldId}`;
  const database = path.join(devicesFolder, `${name}.db`);
  const log = `${database}-wal`;
  await waitFor(() => desktop.has(`chat-row-${plain.id}`), 'the chat list', 90000);
  // The program moves a device's log into its file once the device's calls pause: the page is kept
  // storing key packages, one call after another, so that the kill finds the latest state in the log.
  await desktop.eval(`(async () => {
    for (;;) await window.__WEBSHELL_IPC__.invoke('core_key_package', { name: ${JSON.stringify(name)} });
  })(); 1`);
  const frames = () => (existsSync(log) ? Math.floor((statSync(log).size - LOG_HEADER) / FRAME) : 0);
  await waitFor(() => frames() >= 8, 'the device in its log', 90000);
  await desktop.kill();

  // A bit of a frame halfway to the log's last commit changes: SQLite would replay the log up to it.
  const main = readFileSync(database);
  const damaged = readFileSync(log);
  const isCommit = (frame) => damaged.readUInt32BE(LOG_HEADER + (frame - 1) * FRAME + 4) !== 0;
  let lastCommit = 0;
  for (let frame = 1; frame <= Math.floor((damaged.length - LOG_HEADER) / FRAME); frame++) if (isCommit(frame)) lastCommit = frame;
  const middle = Math.floor(lastCommit / 2);
  assert.ok(middle >= 1 && middle < lastCommit, `last commit at frame ${lastCommit}`);
  damaged[LOG_HEADER + (middle - 1) * FRAME + 24 + 900] ^= 0x08;
  writeFileSync(log, damaged);

  desktop = await session.start();
  await waitFor(() => desktop.has('mls-unreadable'), 'the notice', 90000);
  await waitFor(() => desktop.has(`chat-row-${plain.id}`), 'the plain chat beside it', 90000);
  const text = await desktop.eval(`document.querySelector('[data-testid="mls-unreadable"]').innerText`);
  assert.ok(text.includes(textOf('en.ts', 'mlsStoreDamaged')), text);
  await desktop.screenshot('window-unreadable-log-en');

  // Both files kept as the kill left them, under a name that says so.
  const kept = readdirSync(devicesFolder).filter((f) => f.startsWith(`${name}.damaged-`) && f.endsWith('.db'));
  assert.equal(kept.length, 1, JSON.stringify(readdirSync(devicesFolder)));
  assert.ok(readFileSync(path.join(devicesFolder, kept[0])).equals(main), 'the database file is kept byte for byte');
  assert.ok(readFileSync(path.join(devicesFolder, `${kept[0]}-wal`)).equals(damaged), 'the log is kept byte for byte');
  assert.equal(existsSync(database), false);
  assert.equal(await deviceId(), oldId);
});
