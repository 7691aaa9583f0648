// An end-to-end encrypted chat in the real desktop window, the other party a second device: the chat
// engine under node driving its own vesket-core-host with its own keyring, against the test server
// over HTTPS. Texts go both ways, each drawn in its own direction on the Arabic page; a message
// garbled on its way shows that it could not be decrypted; a sealed message without the sender's
// certificate shows the warning above its text.
//
// The executable must embed a page exported for the test server's origin (VESKET_DESKTOP_E2E, by
// default build/desktop/vesket-desktop-e2e); the other device's vesket-core-host is VESKET_CORE_HOST,
// by default the one beside that executable. The server is started here on that origin's port
// (VESKET_E2E_API_PORT, by default 47613), so window tests on that port run one after another.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { Desktop, freshHome, xdotool, root, settles } from './harness.mjs';
import { waitFor } from '../support/wait.mjs';

const program = process.env.VESKET_DESKTOP_E2E ?? path.join(root, 'build/desktop/vesket-desktop-e2e');
// The other device's host comes from the same build as the window's program (read when the support
// module loads, below).
process.env.VESKET_CORE_HOST ??= path.join(path.dirname(program), 'vesket-core-host');
const port = Number(process.env.VESKET_E2E_API_PORT ?? 47613);
const shots = process.env.SCREENSHOT_DIR;

// The engine, the test server and the page's texts are TypeScript, loaded through the app's tsx (its
// module entry: the CommonJS one cannot register the loader from here).
const tsxPackage = createRequire(path.join(root, 'app/package.json')).resolve('tsx/package.json');
const tsxApi = JSON.parse(readFileSync(tsxPackage, 'utf8')).exports['./esm/api'].import.default;
const { register } = await import(pathToFileURL(path.join(path.dirname(tsxPackage), tsxApi)).href);
// The app's tsconfig maps its `@/` imports to app/src.
register({ tsconfig: path.join(root, 'app/tsconfig.json') });
const { startHarness } = await import('../../testserver/src/testing.ts');
const { EngineWorld, garbledMessage, sealedWithoutCertificate } = await import('../../app/test/support/mls-engine.ts');
const { requireCoreHost, startKeyring } = await import('../../app/test/support/core-host.ts');
const { boundT } = await import('../../app/src/texts/lookup.ts');
const ar = boundT('ar');

let h;
let world;
let windowKeyring;
let desktop;
let home;

before(async () => {
  assert.ok(existsSync(program), `no desktop executable at ${program}: build it or set VESKET_DESKTOP_E2E`);
  requireCoreHost();
  h = await startHarness({ port });
  world = new EngineWorld(h);
  await world.open();
  // The window keeps its secrets in a keyring of its own, apart from the other device's.
  windowKeyring = await startKeyring();
});

after(async () => {
  await desktop?.stop();
  await world?.close();
  await windowKeyring?.stop();
  await h?.close();
  if (home) rmSync(home.dir, { recursive: true, force: true });
});

/** The page's JSON value of a script. */
const page = (script) => desktop.eval(script);
const q = (testId) => `document.querySelector('[data-testid=${JSON.stringify(testId)}]')`;

/** [text, dir] of the bubble of a seq in the open chat, or null while it is not drawn. */
const bubble = (seq) =>
  page(`(() => { const b = ${q(`row-mls-${seq}`)}?.querySelector('[data-testid="body"]');
    return b ? [b.textContent, b.getAttribute('dir')] : null })()`);

/** A screenshot of the window under SCREENSHOT_DIR, when it is set. */
async function shot(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  const file = path.join(shots, `${name}.png`);
  await promisify(execFile)('import', ['-window', await desktop.windowId(), file]);
  console.log(`screenshot: ${file}`);
}

/**
 * Writes into the composer and sends with a real Enter key. Latin text is typed with real key presses;
 * other scripts are put in as an input method would (the virtual display's keymap has no Arabic keys,
 * and remapping keys on the fly loses characters).
 */
async function writeAndSend(text) {
  await waitFor(() => page(`(() => { const el = ${q('composer-input')}; el?.focus(); return document.activeElement === el })()`), 'the composer focused');
  if (/^[\x20-\x7e]*$/.test(text)) {
    await xdotool('type', '--delay', '20', text);
  } else {
    await page(`(() => { const el = ${q('composer-input')};
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, ${JSON.stringify(text)});
      el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: ${JSON.stringify(text)} })); return 1 })()`);
  }
  await waitFor(() => page(`${q('composer-input')}.value === ${JSON.stringify(text)}`), `the composer holding ${text}`);
  await xdotool('key', 'Return');
  await waitFor(() => page(`${q('composer-input')}.value === ''`), 'the composer cleared');
}

/** [text, mine, not flagged as uncertified] of the text entries of the other device, oldest first, after a sync. */
async function peerTexts(peer, chatId) {
  await peer.chats.sync(chatId);
  return (await peer.chats.history(chatId)).filter((e) => e.kind === 'text').map((e) => [e.text, e.mine, e.certified !== false]);
}

test('an MLS chat with another device in the Arabic window: texts both ways, an undecryptable entry, an uncertified sealed message', async () => {
  const me = await h.user('Mina');
  const sara = await world.user('Sara');
  const peer = await world.device('sara', sara);

  home = freshHome();
  desktop = await Desktop.start(home, { ...windowKeyring.env, VESKET_TRUST_CERT: h.server.certPath }, program);
  await waitFor(() => page('document.readyState === "complete"'), 'the page');
  assert.deepEqual(await page(`window.__WEBSHELL_IPC__.invoke("keychain_set", {key: "zelk.token", value: ${JSON.stringify(me.token)}}).then(() => "ok", (e) => e)`), 'ok');
  await page(`localStorage.setItem('zelk.user', ${JSON.stringify(me.userId)}); localStorage.setItem('zelk.lang', 'ar'); location.reload(); 1`);

  // The window's device registers and leaves key packages, so the other side can add it.
  await waitFor(() => {
    const d = [...h.server.store.mls.devices.values()].find((x) => x.userId === me.userId);
    return d && d.keyPackages.length > 0 ? d : null;
  }, "the window's MLS device", 60000);

  // The other side opens the direct chat and founds its group, welcoming the window's device.
  const chat = await peer.api.call('POST', '/chats/direct', { userId: me.userId });
  await world.topUp(peer);
  await peer.chats.sync(chat.id);
  assert.equal(peer.chats.status(chat.id), 'ready');
  assert.ok(h.server.store.mls.group(chat.id).epoch > 0, 'the group is founded');

  // The chat opens in the window and its composer comes up once the device has joined.
  await waitFor(() => page(`(() => { const row = ${q(`chat-row-${chat.id}`)}; row?.click(); return row !== null })()`), 'the chat row', 90000);
  // It shows as an MLS chat (the list learns that the group was founded after it listed the chat): on
  // the desktop such a chat offers no files.
  await waitFor(() => page(`${q('composer-input')} !== null && ${q('attach')} === null`), 'the composer of an MLS chat', 90000);

  // The window's send-token wallet is filled at its start: once the server has answered its request
  // for tokens, the page finishes them (each one's signature checked) before it sends anything.
  const tokensAnswered = async () =>
    (await h.log()).some(
      (r) => r.method === 'POST' && r.path.startsWith('/sealed/tokens') && r.status === 200 && String(r.headers.authorization).includes(me.token),
    );
  await waitFor(tokensAnswered, "the window's send tokens", 60000);

  // Messages both ways.
  let clients = 0;
  const cid = () => `sara-${++clients}`;
  const arabic = 'مرحبا Mina كيف حالك؟';
  const english = 'Fine, thanks Sara';
  const fromPeer = await peer.chats.send(chat.id, arabic, cid());
  assert.deepEqual(await waitFor(() => bubble(fromPeer.seq), 'the other side’s Arabic text'), ['مرحبا \u2066Mina\u2069 كيف حالك؟', 'rtl']);
  await writeAndSend(english);
  await waitFor(async () => (await peerTexts(peer, chat.id)).some(([t, mine]) => t === english && !mine), 'the window’s text on the other device');
  const fromPeer2 = await peer.chats.send(chat.id, 'See you at 5', cid());
  await waitFor(() => bubble(fromPeer2.seq), 'the other side’s English text');
  await writeAndSend('إلى اللقاء');
  await settles(() => peerTexts(peer, chat.id), [
    [arabic, true, true],
    [english, false, true],
    ['See you at 5', true, true],
    ['إلى اللقاء', false, true],
  ], 'the four texts on the other device', 20000);
  // The window's two texts went out sealed: no sender on the server, spent tokens of its wallet.
  const windowSealed = h.server.store.chats
    .get(chat.id)
    .messages.filter((m) => m.senderId === null && !m.clientId.startsWith('sara-'));
  assert.equal(windowSealed.length, 2, "the window's texts, sent sealed");
  const bubbles = await page(`[...document.querySelectorAll('[data-testid="body"]')].map((b) => [b.textContent, b.getAttribute('dir')]).reverse()`);
  assert.deepEqual(bubbles, [
    ['مرحبا \u2066Mina\u2069 كيف حالك؟', 'rtl'],
    [english, 'ltr'],
    ['See you at 5', 'ltr'],
    ['إلى اللقاء', 'rtl'],
  ]);

  // A message garbled on its way, and a sealed one without the sender's certificate.
  const garbled = await garbledMessage(peer, chat.id, new TextEncoder().encode('not an MLS message'), cid());
  const uncertified = await sealedWithoutCertificate(peer, chat.id, 'من أنا؟', cid());
  assert.equal((await waitFor(() => bubble(garbled), 'the undecryptable entry'))[0], ar('cantDecrypt'));
  assert.equal((await waitFor(() => bubble(uncertified), 'the uncertified message'))[0], `${ar('sealedUncertified')}\nمن أنا؟`);
  await shot('window-mls-chat-ar');
});
