// The demo account in the real desktop window, signed in by phone number as a newcomer does: its
// end-to-end encrypted chat works with the account's phone (the test server's demo phone, the page's
// chat engine under node over its own vesket-core-host). The phone welcomes the window's device and
// greets; the chat shows every message it holds; texts typed in the window go out (none refused)
// and the phone answers each, in Arabic and in English.
//
// The executable must embed a page exported for the test server's origin (VESKET_DESKTOP_E2E, by
// default build/desktop/vesket-desktop-e2e); the server is started here on that origin's port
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
const port = Number(process.env.VESKET_E2E_API_PORT ?? 47613);
const shots = process.env.SCREENSHOT_DIR;

// The test server, its demo and the page's texts are TypeScript, loaded through the app's tsx.
const tsxPackage = createRequire(path.join(root, 'app/package.json')).resolve('tsx/package.json');
const tsxApi = JSON.parse(readFileSync(tsxPackage, 'utf8')).exports['./esm/api'].import.default;
const { register } = await import(pathToFileURL(path.join(path.dirname(tsxPackage), tsxApi)).href);
// The app's tsconfig maps its `@/` imports to app/src.
register({ tsconfig: path.join(root, 'app/tsconfig.json') });
const { startHarness } = await import('../../testserver/src/testing.ts');
const { seedDemo } = await import('../../testserver/src/seed.ts');
const { runDemoPhone, DEMO_GREETING, demoAnswer } = await import('../../testserver/src/demo-phone.ts');
const { requireCoreHost, startKeyring } = await import('../../app/test/support/core-host.ts');
const { boundT } = await import('../../app/src/texts/lookup.ts');

let h;
let demo;
let phone;
let windowKeyring;
let desktop;
let home;

before(async () => {
  assert.ok(existsSync(program), `no desktop executable at ${program}: build it or set VESKET_DESKTOP_E2E`);
  h = await startHarness({ port });
  demo = seedDemo(h.server.store);
  phone = runDemoPhone(h.server, demo, requireCoreHost(), (line) => console.log(line));
  windowKeyring = await startKeyring();
});

after(async () => {
  await desktop?.stop();
  await phone?.close();
  await windowKeyring?.stop();
  await h?.close();
  if (home) rmSync(home.dir, { recursive: true, force: true });
});

const page = (script) => desktop.eval(script);
const q = (testId) => `document.querySelector('[data-testid=${JSON.stringify(testId)}]')`;

async function call(method, p, body) {
  const res = await h.fetch(h.origin + p, { method, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  assert.ok(res.ok, `${method} ${p}: ${res.status}`);
  return res.json();
}

async function shot(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  const file = path.join(shots, `${name}.png`);
  await promisify(execFile)('import', ['-window', await desktop.windowId(), file]);
  console.log(`screenshot: ${file}`);
}

/** The texts of the open chat's bubbles, oldest first. */
const bubbles = () => page(`[...document.querySelectorAll('[data-testid="body"]')].map((b) => b.textContent).reverse()`);

/** Writes into the composer and sends with a real Enter key (Arabic put in as an input method would). */
async function writeAndSend(text) {
  await waitFor(() => page(`(() => { const el = ${q('composer-input')}; el?.focus(); return document.activeElement === el })()`), 'the composer focused', 60000);
  if (/^[\x20-\x7e]*$/.test(text)) {
    await xdotool('type', '--delay', '20', text);
  } else {
    await page(`(() => { const el = ${q('composer-input')};
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, ${JSON.stringify(text)});
      el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: ${JSON.stringify(text)} })); return 1 })()`);
  }
  await waitFor(() => page(`${q('composer-input')}.value === ${JSON.stringify(text)}`), `the composer holding ${text}`, 60000);
  await xdotool('key', 'Return');
  await waitFor(() => page(`${q('composer-input')}.value === ''`), 'the composer cleared', 60000);
}

/** Opens the chat in a freshly loaded page of the given language. */
async function openChat(chatId, lang) {
  await page(`localStorage.setItem('zelk.lang', ${JSON.stringify(lang)}); location.reload(); 1`);
  await waitFor(() => page(`(() => { const row = ${q(`chat-row-${chatId}`)}; row?.click(); return row !== null })()`), 'the chat row', 60000);
  await waitFor(() => page(`${q('composer-input')} !== null`), 'the composer', 60000);
}

test('the demo account signed in by phone: its encrypted chat carries texts both ways with the phone', async () => {
  const chatId = demo.encryptedChatId;
  const ar = boundT('ar');
  const en = boundT('en');

  // Signed in with the demo number and the development code, as the sign-in screen does.
  const otp = await call('POST', '/auth/otp/request', { phone: '0770 123 4567' });
  const session = await call('POST', '/auth/otp/verify', { phone: otp.phone, code: otp.devCode, requestId: otp.requestId, device: 'Vesket desktop', platform: 'linux' });
  assert.equal(session.userId, demo.userId);
  home = freshHome();
  desktop = await Desktop.start(home, { ...windowKeyring.env, VESKET_TRUST_CERT: h.server.certPath }, program);
  await waitFor(() => page('document.readyState === "complete"'), 'the page', 60000);
  assert.deepEqual(await page(`window.__WEBSHELL_IPC__.invoke("keychain_set", {key: "zelk.token", value: ${JSON.stringify(session.token)}}).then(() => "ok", (e) => e)`), 'ok');
  await page(`localStorage.setItem('zelk.user', ${JSON.stringify(demo.userId)}); localStorage.setItem('zelk.lang', 'ar'); location.reload(); 1`);

  // The phone welcomes the window's device and greets in the chat. Every message of the chat but
  // the commit that let the window in is shown: the migration notice and the greeting (the list's
  // unread count had counted them; a plain message from before the move to MLS would never show).
  await waitFor(() => page(`(() => { const row = ${q(`chat-row-${chatId}`)}; row?.click(); return row !== null })()`), 'the chat row', 60000);
  await waitFor(() => page(`${q('composer-input')} !== null`), 'the composer of the joined chat', 60000);
  await settles(bubbles, [DEMO_GREETING], 'the greeting');
  assert.deepEqual(
    await page(`[...document.querySelectorAll('[data-testid="notice-row"]')].map((n) => n.textContent)`),
    [`🔒 ${ar('mlsMigrated')}`],
  );
  assert.deepEqual(h.server.store.chats.get(chatId).messages.map((m) => m.kind), ['mls_migrated', 'mls_commit', 'mls']);

  // Texts both ways: each goes out and the phone answers it.
  await writeAndSend('hello from the desktop');
  await settles(bubbles, [DEMO_GREETING, 'hello from the desktop', demoAnswer('hello from the desktop')], 'the phone answering the English text');
  await writeAndSend('مرحبا من الحاسوب');
  await settles(
    bubbles,
    [DEMO_GREETING, 'hello from the desktop', demoAnswer('hello from the desktop'), 'مرحبا من الحاسوب', demoAnswer('مرحبا من الحاسوب')],
    'the phone answering the Arabic text',
  );
  assert.equal(await page(`${q('failed')} === null`), true, 'no text shows as not sent');
  // No send of the chat was refused (sealed or plain) by the server.
  const refused = (await h.log()).filter((r) => r.path.includes(`/chats/${chatId}/messages`) && r.method === 'POST' && (r.status ?? 0) >= 400);
  assert.deepEqual(refused.map((r) => `${r.status} ${r.path}`), []);
  await shot('window-demo-encrypted-chat-ar');

  // The same chat in English after a reload: the history is the window device's own.
  await openChat(chatId, 'en');
  await settles(bubbles, [DEMO_GREETING, 'hello from the desktop', demoAnswer('hello from the desktop'), 'مرحبا من الحاسوب', demoAnswer('مرحبا من الحاسوب')], 'the history in English');
  assert.deepEqual(await page(`[...document.querySelectorAll('[data-testid="notice-row"]')].map((n) => n.textContent)`), [`🔒 ${en('mlsMigrated')}`]);
  await writeAndSend('one more');
  await waitFor(async () => (await bubbles()).includes(demoAnswer('one more')), 'the phone answering in the English page', 60000);
  await shot('window-demo-encrypted-chat-en');
});
