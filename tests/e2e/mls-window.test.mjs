// An end-to-end encrypted chat in the real desktop window, the other party a second device: the chat
// engine under node driving its own vesket-core-host with its own keyring, against the test server
// over HTTPS. Texts go both ways, each drawn in its own direction on the Arabic page; a message
// garbled on its way shows that it could not be decrypted; a sealed message without the sender's
// certificate shows the warning above its text.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs, q, settles, waitFor, windowTest } from './harness.mjs';

const { EngineWorld, garbledMessage, sealedWithoutCertificate } = await importTs('app/test/support/mls-engine.ts');
const { requireCoreHost } = await importTs('app/test/support/core-host.ts');
const { boundT } = await importTs('app/src/shared/texts/lookup.ts');
const ar = boundT('ar');

let desktop;
/** The page's JSON value of a script. */
const page = (script) => desktop.eval(script);

/** [text, dir] of the bubble of a seq in the open chat, or null while it is not drawn. */
const bubble = (seq) =>
  page(`(() => { const b = ${q(`row-mls-${seq}`)}?.querySelector('[data-testid="body"]');
    return b ? [b.textContent, b.getAttribute('dir')] : null })()`);

/** [text, mine, not flagged as uncertified] of the text entries of the other device, oldest first, after a sync. */
async function peerTexts(peer, chatId) {
  await peer.chats.sync(chatId);
  return (await peer.chats.history(chatId)).filter((e) => e.kind === 'text').map((e) => [e.text, e.mine, e.certified !== false]);
}

test('an MLS chat with another device in the Arabic window: texts both ways, an undecryptable entry, an uncertified sealed message', async (t) => {
  requireCoreHost();
  const { server, session, defer } = await windowTest(t, { session: { watcher: false } });
  const h = server.h;
  const world = new EngineWorld(h);
  defer(() => world.close());
  await world.open();
  const me = await h.user('Mina');
  const sara = await world.user('Sara');
  const peer = await world.device('sara', sara);

  desktop = await session.start();
  await desktop.signIn(me, { lang: 'ar' });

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
  await desktop.writeAndSend(english);
  await waitFor(async () => (await peerTexts(peer, chat.id)).some(([t, mine]) => t === english && !mine), 'the window’s text on the other device');
  const fromPeer2 = await peer.chats.send(chat.id, 'See you at 5', cid());
  await waitFor(() => bubble(fromPeer2.seq), 'the other side’s English text');
  await desktop.writeAndSend('إلى اللقاء');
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
  await desktop.keepScreenshot('window-mls-chat-ar');
});
