// Signing in from the real desktop window against the local test server.
//
// - As a new device: the window opens the linking screen (the activity indicator shown from the first
//   frame while the page's code loads); its QR code is read from a screenshot of the
//   window by a QR decoder (zbarimg); a signed-in page of the same account in Chromium (the page
//   exported for the test server, served from its own origin) pastes and approves it; the window ends
//   signed in with the chat list, the approver's cached messages imported and the new session's token
//   in the keyring.
// - By phone: from the linking screen back to the phone sign-in; English and back turning the page and
//   the tray menu; the demo number, a wrong code, then the development code the screen shows, typed on
//   the keyboard; the demo account's chat list.
// - By phone with no keyring on the desktop: the server accepts the code but the session cannot be kept;
//   the screen says the keyring is locked or missing; once a keyring answers, verify again signs in with
//   the session already issued (the code, spent, is not sent again).
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { e2ePage, importTs, shareOfFile, shots, storedText, textOf, waitFor, windowTest } from './harness.mjs';

const BACKGROUND = '#FAF9FE';
const DEMO_PHONE = '+9647701234567';
// Chats of the demo account (testserver/src/seed.ts), as the list shows them.
const DEMO_TITLES = ['ليلى حسن', 'کاروان ئەحمەد', 'Vesket News'];
const NEW_CHAT = { ar: textOf('ar.ts', 'newChat'), en: textOf('en.ts', 'newChat') };
const BAD_CODE = textOf('ar.ts', 'badCode');
const KEYRING_LOCKED = { ar: textOf('ar.ts', 'keyringLocked'), en: textOf('en.ts', 'keyringLocked') };

/** The ids and texts of a cached page of messages (their delivery states may move on). */
const messagesIn = (cache) => JSON.parse(cache).map((m) => [m.id, m.body ?? null]);

/** Starts the window, signed out: the desktop opens device linking on top of the sign-in. */
async function startSignedOut(session) {
  const desktop = await session.start();
  await waitFor(async () => (await desktop.has('link-renews')) && (await desktop.path()) === '/link-device', 'the linking screen', 90000);
  return desktop;
}

const demoChatsShown = async (desktop) => {
  if ((await desktop.path()) !== '/') return false;
  const shown = await desktop.eval('document.body.innerText');
  return DEMO_TITLES.every((title) => shown.includes(title));
};

/**
 * The approving side, in Chromium: the account's chat list, then CHAT_ID opened (so that its
 * messages are in the page's cache, the history a new device receives), then from Settings the
 * approving screen, the code pasted and approved. Answers the page's cache of CHAT_ID.
 */
async function approveInChromium(browser, site, { token, userId, chatId, code }) {
  const { openedInPage } = await importTs('app/test/support/sealed-values.ts');
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 900, height: 1000 } });
  try {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    await page.addInitScript(
      (items) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      },
      { 'zelk.token': token, 'zelk.user': userId, 'zelk.lang': 'ar' },
    );
    await page.goto(`${site.origin}/`);
    await page.getByTestId(`chat-row-${chatId}`).click({ timeout: 20000 });
    // The page keeps its cache sealed; in a browser its data key is in the page's own storage.
    const cacheKey = `zelk.cache.msgs.${userId}.${chatId}`;
    const cachedMessages = await waitFor(() => openedInPage(page, userId, cacheKey), 'the cached messages', {
      timeoutMs: 20000,
      until: (cached) => (cached ?? '[]') !== '[]',
    });

    await page.goto(`${site.origin}/settings`);
    await page.getByTestId('link-device').click({ timeout: 20000 });
    await page.getByTestId('link-paste').fill(code);
    await page.getByTestId('link-paste-go').click();
    await page.getByTestId('link-review').waitFor({ timeout: 20000 });
    if (shots) await page.screenshot({ path: path.join(shots, 'approve-review-ar.png') });
    await page.getByTestId('link-approve').click();
    await page.getByTestId('link-done').waitFor({ timeout: 30000 });
    if (shots) await page.screenshot({ path: path.join(shots, 'approve-done-ar.png') });
    assert.deepEqual(problems, [], 'the approving page');
    return cachedMessages;
  } finally {
    await context.close();
  }
}

test('a new device: the QR code read from the window and approved from Chromium', async (t) => {
  const { serveExport } = await importTs('app/test/page/static-server.ts');
  const { launchChromium } = await importTs('app/test/support/chromium.ts');
  const site = await serveExport(e2ePage);
  let started;
  try {
    started = await windowTest(t, { server: { extraOrigins: [site.origin] } });
  } finally {
    if (!started) await site.close();
  }
  const { server, session, defer } = started;
  defer(() => site.close());
  const browser = await launchChromium();
  defer(() => browser.close());

  const me = await server.user('Me');
  const friend = await server.user('Sara');
  const chat = await server.call('POST', '/chats/direct', { userId: friend.userId }, me.token);
  await server.call('POST', `/chats/${chat.id}/messages`, { body: 'مرحبا من الهاتف', clientId: 'f-1' }, friend.token);

  const desktop = await startSignedOut(session);
  // A first start has no picture of its own: the page's activity indicator was shown in its place
  // while the page's code loaded, and the linking screen, drawn, took it away.
  const marks = await desktop.eval(
    "({ picture: performance.getEntriesByName('start-screen-picture').length, live: performance.getEntriesByName('start-screen-live').length, shown: document.getElementById('start-screen') !== null })",
  );
  assert.deepEqual(marks, { picture: 1, live: 1, shown: false });

  // The QR code as the screen shows it: a screenshot of the window, decoded.
  const code = await waitFor(async () => {
    const shot = await desktop.screenshot('window-link-device-ar');
    const { stdout } = await promisify(execFile)('zbarimg', ['--quiet', '--raw', shot]);
    return stdout.trim() || null;
  }, 'a QR code in the window');
  assert.match(code, /^vesket:\/\/link\?v=1&id=/);
  assert.ok(!code.includes('\n'), 'one code on the screen');

  const cachedMessages = await approveInChromium(browser, site, { token: me.token, userId: me.userId, chatId: chat.id, code });
  assert.ok(cachedMessages.includes('مرحبا من الهاتف'), cachedMessages);

  // The window is signed in as the approver's account with the chat list, and holds the approver's
  // cached messages of a chat it never opened. (While the history arrives, the list may already show
  // beside the linking screen.)
  await waitFor(async () => (await desktop.path()) === '/' && (await desktop.has(`chat-row-${chat.id}`)), 'the chat list in the window', 90000);
  const imported = await storedText(desktop, me.userId, `zelk.cache.msgs.${me.userId}.${chat.id}`);
  assert.notEqual(imported, null, "the approver's cached messages arrived");
  assert.deepEqual(messagesIn(imported), messagesIn(cachedMessages));
  const token = (await desktop.invoke('keychain_get', { key: 'zelk.token' })).ok;
  assert.notEqual(token, me.token, 'the window has a session of its own');
  assert.equal((await server.call('GET', '/me', undefined, token)).id, me.userId);
  const sessions = await server.call('GET', '/me/sessions', undefined, me.token);
  assert.equal(sessions.filter((x) => x.linked).length, 1, JSON.stringify(sessions));
  await waitFor(async () => (await shareOfFile(await desktop.screenshot('window-linked-chats-ar'), BACKGROUND)) > 0.05, 'window-linked-chats-ar painted');
});

/** The phone sign-in up to the code: the development code the screen shows. */
async function askForCode(desktop) {
  await desktop.typeInto('phone', '07701234567');
  await desktop.clickId('send-code');
  await waitFor(() => desktop.has('dev-code'), 'the development code');
  return /[0-9]{6}/.exec(await desktop.text('dev-code'))[0];
}

test('a phone sign-in typed in the window', async (t) => {
  const { server, session } = await windowTest(t, { server: { seedDemo: true } });
  const desktop = await startSignedOut(session);
  const direction = () => desktop.eval('[document.documentElement.dir, document.documentElement.lang]');
  const menuHas = async (text) => (await session.menuTexts()).includes(text);

  await desktop.clickId('back');
  // (The sign-in screen stays mounted under the linking screen: the route tells which is shown.)
  await waitFor(async () => (await desktop.path()) === '/login' && (await desktop.has('phone')), 'the phone sign-in');
  await waitFor(() => menuHas(NEW_CHAT.ar), 'the Arabic tray menu');

  // English turns the page and the tray menu; Arabic turns them back.
  await desktop.clickId('lang-en');
  await waitFor(async () => JSON.stringify(await direction()) === '["ltr","en"]', 'the page in English');
  await waitFor(() => menuHas(NEW_CHAT.en), 'the English tray menu');
  await desktop.screenshot('window-login-en');
  await desktop.clickId('lang-ar');
  await waitFor(async () => JSON.stringify(await direction()) === '["rtl","ar"]', 'the page in Arabic');
  await waitFor(() => menuHas(NEW_CHAT.ar), 'the Arabic tray menu again');

  await desktop.typeInto('phone', '07701234567');
  await desktop.screenshot('window-login-phone-ar');
  await desktop.clickId('send-code');
  await waitFor(() => desktop.has('dev-code'), 'the development code');
  const code = /[0-9]{6}/.exec(await desktop.text('dev-code'))[0];
  await desktop.typeInto('code', code === '000000' ? '111111' : '000000');
  await desktop.clickId('verify');
  await waitFor(async () => (await desktop.text('error')) === BAD_CODE, "the wrong code's text");
  await desktop.typeInto('code', code);
  await desktop.screenshot('window-login-code-ar');
  await desktop.clickId('verify');

  await waitFor(() => demoChatsShown(desktop), "the demo account's chats", 90000);
  const token = (await desktop.invoke('keychain_get', { key: 'zelk.token' })).ok;
  assert.equal((await server.call('GET', '/me', undefined, token)).phone, DEMO_PHONE);
  await waitFor(async () => (await shareOfFile(await desktop.screenshot('window-phone-chats-ar'), BACKGROUND)) > 0.05, 'window-phone-chats-ar painted');
});

test('a phone sign-in with no keyring, then one', async (t) => {
  const { server, session } = await windowTest(t, { server: { seedDemo: true }, session: { keyring: false } });
  const desktop = await startSignedOut(session);
  assert.equal(await session.hasOwner('org.freedesktop.secrets'), false, 'no keyring on the bus');

  await desktop.clickId('back');
  await waitFor(async () => (await desktop.path()) === '/login' && (await desktop.has('phone')), 'the phone sign-in');
  const code = await askForCode(desktop);
  await desktop.typeInto('code', code);
  await desktop.clickId('verify');
  await waitFor(async () => (await desktop.text('error')) === KEYRING_LOCKED.ar, "the keyring's text", 60000);
  await desktop.screenshot('window-login-keyring-locked-ar');
  await desktop.clickId('lang-en');
  await waitFor(async () => (await desktop.text('error')) === KEYRING_LOCKED.en, "the keyring's text in English");
  await desktop.screenshot('window-login-keyring-locked-en');

  await session.startKeyring();
  await desktop.clickId('verify');
  await waitFor(() => demoChatsShown(desktop), "the demo account's chats", 90000);
  const token = (await desktop.invoke('keychain_get', { key: 'zelk.token' })).ok;
  assert.equal((await server.call('GET', '/me', undefined, token)).phone, DEMO_PHONE);
});
