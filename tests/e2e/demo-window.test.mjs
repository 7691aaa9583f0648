// The demo account in the real desktop window, signed in by phone number as a newcomer does: its
// end-to-end encrypted chat works with the account's phone (the test server's demo phone, the page's
// chat engine under node over its own vesket-core-host). The phone welcomes the window's device and
// greets; the chat shows every message it holds; texts typed in the window go out (none refused)
// and the phone answers each, in Arabic and in English.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs, q, settles, waitFor, windowTest } from './harness.mjs';

const { DEMO_GREETING, demoAnswer } = await importTs('testserver/src/demo-phone.ts');

let desktop;
const page = (script) => desktop.eval(script);

/** The texts of the open chat's bubbles, oldest first. */
const bubbles = () => page(`[...document.querySelectorAll('[data-testid="body"]')].map((b) => b.textContent).reverse()`);

/** Opens the chat in a freshly loaded page of the given language. */
async function openChat(chatId, lang) {
  await page(`localStorage.setItem('zelk.lang', ${JSON.stringify(lang)}); location.reload(); 1`);
  await waitFor(() => page(`(() => { const row = ${q(`chat-row-${chatId}`)}; row?.click(); return row !== null })()`), 'the chat row', 60000);
  await waitFor(() => page(`${q('composer-input')} !== null`), 'the composer', 60000);
}

test('the demo account signed in by phone: its encrypted chat carries texts both ways with the phone', async (t) => {
  const { server, session } = await windowTest(t, { server: { seedDemo: true }, session: { watcher: false } });
  const h = server.h;
  const demo = server.demo;
  const chatId = demo.encryptedChatId;

  // Signed in with the demo number and the development code, as the sign-in screen does.
  const otp = await server.call('POST', '/auth/otp/request', { phone: '0770 123 4567' });
  const signedIn = await server.call('POST', '/auth/otp/verify', { phone: otp.phone, code: otp.devCode, requestId: otp.requestId, device: 'Vesket desktop', platform: 'linux' });
  assert.equal(signedIn.userId, demo.userId);
  desktop = await session.start();
  await desktop.signIn({ userId: demo.userId, token: signedIn.token }, { lang: 'ar' });

  // The phone welcomes the window's device and greets in the chat. The greeting shows; the move to
  // MLS, the chat's first message, draws no line saying that earlier messages stay on the servers,
  // as there were none (nor does the commit that let the window in).
  await waitFor(() => page(`(() => { const row = ${q(`chat-row-${chatId}`)}; row?.click(); return row !== null })()`), 'the chat row', 60000);
  await waitFor(() => page(`${q('composer-input')} !== null`), 'the composer of the joined chat', 60000);
  await settles(bubbles, [DEMO_GREETING], 'the greeting');
  assert.deepEqual(await page(`[...document.querySelectorAll('[data-testid="notice-row"]')].map((n) => n.textContent)`), []);
  assert.deepEqual(h.server.store.chats.get(chatId).messages.map((m) => m.kind), ['mls_migrated', 'mls_commit', 'mls']);

  // Texts both ways: each goes out and the phone answers it.
  await desktop.writeAndSend('hello from the desktop');
  await settles(bubbles, [DEMO_GREETING, 'hello from the desktop', demoAnswer('hello from the desktop')], 'the phone answering the English text');
  await desktop.writeAndSend('مرحبا من الحاسوب');
  await settles(
    bubbles,
    [DEMO_GREETING, 'hello from the desktop', demoAnswer('hello from the desktop'), 'مرحبا من الحاسوب', demoAnswer('مرحبا من الحاسوب')],
    'the phone answering the Arabic text',
  );
  assert.equal(await page(`${q('failed')} === null`), true, 'no text shows as not sent');
  // No send of the chat was refused (sealed or plain) by the server.
  const refused = (await h.log()).filter((r) => r.path.includes(`/chats/${chatId}/messages`) && r.method === 'POST' && (r.status ?? 0) >= 400);
  assert.deepEqual(refused.map((r) => `${r.status} ${r.path}`), []);
  await desktop.keepScreenshot('window-demo-encrypted-chat-ar');

  // The same chat in English after a reload: the history is the window device's own.
  await openChat(chatId, 'en');
  await settles(bubbles, [DEMO_GREETING, 'hello from the desktop', demoAnswer('hello from the desktop'), 'مرحبا من الحاسوب', demoAnswer('مرحبا من الحاسوب')], 'the history in English');
  assert.deepEqual(await page(`[...document.querySelectorAll('[data-testid="notice-row"]')].map((n) => n.textContent)`), []);
  await desktop.writeAndSend('one more');
  await waitFor(async () => (await bubbles()).includes(demoAnswer('one more')), 'the phone answering in the English page', 60000);
  await desktop.keepScreenshot('window-demo-encrypted-chat-en');
});
