// What the user does on the start screen's picture in the real desktop window is acted on once the
// page is live: a real click on a chat row of the picture opens that chat, and a shortcut pressed on
// it (Ctrl+2, the second chat) opens the chat it names. The picture is kept by a first start of a
// signed-in user; each later start is made to stay on the picture for a while: the chat list is not in
// the cache and the server answers the list only seconds later.
//
// Runs like the other window tests (see harness.mjs): VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, a display
// with a window manager (xdotool moves the pointer and presses the keys through the display).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { Desktop, freshHome, importTs, root, xdotool } from './harness.mjs';
import { Inspector } from './inspector.mjs';
import { waitFor } from '../support/wait.mjs';

const program = process.env.VESKET_DESKTOP_E2E ?? path.join(root, 'build/desktop/vesket-desktop-e2e');
const port = Number(process.env.VESKET_E2E_API_PORT ?? 47613);
/** How long the server holds the chat list at a start: the picture stays that long. */
const LIST_DELAY_MS = 7000;

const { startHarness } = await importTs('testserver/src/testing.ts');
const { startKeyring } = await importTs('app/test/support/core-host.ts');
const { TestClient } = await importTs('testserver/src/test-client.ts');

let h;
let keyring;
let home;
let me;
/** The chat ids in the list's order, and where each row was drawn (CSS pixels of the page). */
let rows;

const PICTURE_SHOWN = `performance.getEntriesByName('start-screen-picture').length > 0 && document.getElementById('start-screen') !== null`;
const LIVE = `document.documentElement.hasAttribute('data-start-screen')`;
const BUSY = `document.getElementById('start-screen')?.style.cursor === 'progress'`;
const ROWS = `[...document.querySelectorAll('[data-testid^="chat-row-"]')].map((row) => {
  const r = row.getBoundingClientRect(); return { id: row.dataset.testid.slice(9), x: r.left + r.width / 2, y: r.top + r.height / 2 } })`;
const CHAT_OPEN = (id) => `location.pathname === ${JSON.stringify(`/chat/${id}`)} && document.querySelectorAll('[data-testid="composer-input"]').length === 1`;

async function start() {
  const desktop = await Desktop.start(home, { ...keyring.env, VESKET_TRUST_CERT: h.server.certPath }, program);
  const page = await Inspector.connect(`127.0.0.1:${desktop.port}`, { ms: 90000 });
  return { desktop, page };
}

/** Stops the window with the list left out of the cache (its picture stays): the next start waits for the server's list. */
async function stopWithoutListCache({ desktop, page }) {
  // The page keeps its list whenever it changes (a receipt, a realtime frame): until the window stops, that
  // key is not written again, or the next start would draw the list from it and never show the picture.
  const key = JSON.stringify(`zelk.cache.chats.${me.userId}`);
  await page.eval(
    `(() => { const set = Storage.prototype.setItem; Storage.prototype.setItem = function (k, v) { if (k !== ${key}) set.call(this, k, v); }; localStorage.removeItem(${key}); return true })()`,
  );
  page.close();
  await desktop.stop();
}

/** Starts the window held on its picture: the server answers the chat list LIST_DELAY_MS late. */
async function startOnPicture() {
  await h.control('POST', 'net/rules', { method: 'GET', path: '/chats', action: 'delay', ms: LIST_DELAY_MS });
  const started = await start();
  await waitFor(() => started.page.eval(PICTURE_SHOWN).catch(() => false), 'the start screen picture', 90000);
  return started;
}

before(async () => {
  assert.ok(existsSync(program), `no desktop executable at ${program}: build it or set VESKET_DESKTOP_E2E`);
  h = await startHarness({ port });
  keyring = await startKeyring();
  me = await h.user('Mina');
  for (const name of ['Sara', 'Tom', 'Lana']) {
    const peer = await h.user(name);
    const api = new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch });
    const chat = await api.direct(me.userId);
    await api.call('POST', `/chats/${chat.id}/messages`, { body: `hello from ${name}`, clientId: `c-${name}` });
  }
  home = freshHome();
  // The first start signs in and keeps the list's picture.
  const first = await start();
  await waitFor(() => first.page.eval('document.readyState === "complete"').catch(() => false), 'the page', 90000);
  // (The lasting connection answers synchronous expressions: the command's answer is noted in the page.)
  await first.page.eval(
    `window.__kept = null, window.__WEBSHELL_IPC__.invoke('keychain_set', { key: 'zelk.token', value: ${JSON.stringify(me.token)} }).then(() => (window.__kept = true)), true`,
  );
  await waitFor(() => first.page.eval('window.__kept'), 'the token kept');
  await first.page.eval(`localStorage.setItem('zelk.user', ${JSON.stringify(me.userId)}); localStorage.setItem('zelk.lang', 'en'); location.reload(); true`);
  await waitFor(async () => (await first.page.eval(`${ROWS}.length`).catch(() => 0)) === 3, 'the chat list', 90000);
  await waitFor(
    () => first.page.eval(`localStorage.getItem(${JSON.stringify(`zelk.cache.startScreen.${me.userId}`)}) !== null`).catch(() => false),
    "the list's picture kept",
    90000,
  );
  rows = await first.page.eval(ROWS);
  await stopWithoutListCache(first);
});

after(async () => {
  await keyring?.stop();
  await h?.close();
  if (home) rmSync(home.dir, { recursive: true, force: true });
});

test('a click on a chat row of the picture opens that chat once the page is live', async () => {
  const started = await startOnPicture();
  const { desktop, page } = started;
  try {
    const target = rows[1];
    const window = await desktop.geometry();
    const scale = await page.eval('devicePixelRatio');
    await xdotool('mousemove', '--sync', String(Math.round(window.x + target.x * scale)), String(Math.round(window.y + target.y * scale)), 'click', '1');
    // The page underneath is not live yet: the picture takes the click and shows that it is busy.
    assert.equal(await page.eval(LIVE), false, 'the page was not live when the picture was clicked');
    await waitFor(() => page.eval(BUSY), 'the picture showing it is busy');
    // Once the list arrives, the chat clicked opens.
    await waitFor(() => page.eval(CHAT_OPEN(target.id)), 'the clicked chat open', 90000);
    await h.control('DELETE', 'net/rules');
    await stopWithoutListCache(started);
  } finally {
    await h.control('DELETE', 'net/rules');
    await desktop.stop();
  }
});

test('a shortcut pressed on the picture acts once the page is live', async () => {
  const started = await startOnPicture();
  const { desktop, page } = started;
  try {
    const id = await desktop.windowId();
    await xdotool('windowactivate', '--sync', id);
    await xdotool('key', '--clearmodifiers', 'ctrl+2');
    assert.equal(await page.eval(LIVE), false, 'the page was not live when the key was pressed');
    await waitFor(() => page.eval(BUSY), 'the picture showing it is busy');
    // Ctrl+2 opens the list's second chat once the page (and its shortcuts) are live.
    await waitFor(() => page.eval(CHAT_OPEN(rows[1].id)), 'the second chat open', 90000);
    await h.control('DELETE', 'net/rules');
    await stopWithoutListCache(started);
  } finally {
    await h.control('DELETE', 'net/rules');
    await desktop.stop();
  }
});
