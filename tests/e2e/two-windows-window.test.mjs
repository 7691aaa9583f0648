// Two people on one machine, as `SECOND=1 scripts/run` gives them: two desktop programs, each on a
// profile of its own (home, keyring and session bus, so the second is not handed to the first as a
// second launch), signed in as two numbers. They write to each other in a direct chat, which is end to
// end encrypted between their two devices, and each sees the ticks of its own texts: ✓✓ once the other
// program has the text, read once the other person has the chat open.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Session, q, settles, textOf, waitFor, windowTest, xdotool } from './harness.mjs';

/** [body text, tick] of each row of the open chat that has a body. */
const rows = (desktop) =>
  desktop.eval(`[...document.querySelectorAll('[data-testid^="row-"]')].flatMap((r) => {
    const body = r.querySelector('[data-testid="body"]');
    return body ? [[body.textContent, r.querySelector('[data-testid="tick"]')?.dataset.tick ?? null]] : [];
  })`);

/** The tick of the row whose body is TEXT, or null while it has none (or is not drawn). */
const tickOf = async (desktop, text) => (await rows(desktop)).find(([body]) => body === text)?.[1] ?? null;

async function openChat(desktop, chatId) {
  await waitFor(() => desktop.eval(`(() => { const row = ${q(`chat-row-${chatId}`)}; row?.click(); return row !== null })()`), 'the chat row', 90000);
  await waitFor(() => desktop.eval(`${q('composer-input')} !== null && ${q('attach')} === null`), 'the composer of the encrypted chat', 90000);
}

async function write(desktop, text) {
  await desktop.clickId('composer-input');
  await desktop.writeAndSend(text);
}

test('two windows on profiles of their own write in a direct encrypted chat and see delivered and read ticks', async (t) => {
  const { server, session: first, defer } = await windowTest(t, { session: { watcher: false } });
  const second = await Session.open(server, { watcher: false });
  defer(() => second.close());
  const h = server.h;
  const mina = await h.user('Mina');
  const sara = await h.user('Sara');

  const a = await first.start();
  await a.signIn(mina, { lang: 'en' });
  const b = await second.start();
  await b.signIn(sara, { lang: 'ar' });
  assert.notEqual(a.pid, b.pid);
  // Each window's device registers and leaves key packages, so the other can add it.
  for (const user of [mina, sara]) {
    await waitFor(
      () => [...h.server.store.mls.devices.values()].some((d) => d.userId === user.userId && d.keyPackages.length > 0),
      `the MLS device of ${user.userId}`,
      90000,
    );
  }

  // Both pages hear the server's realtime frames (their lists say so) before the chat is made, so that
  // its row comes to them without waiting for a later read of the list.
  for (const [desktop, file] of [[a, 'en.ts'], [b, 'ar.ts']]) {
    const online = textOf(file, 'online');
    await waitFor(() => desktop.eval(`document.body.innerText.split('\\n').some((line) => line.trim() === ${JSON.stringify(online)})`), 'the realtime connection', 90000);
  }

  // Mina starts the chat, as "New chat" does with a contact, and writes while Sara has it closed.
  const chat = await server.call('POST', '/chats/direct', { userId: sara.userId }, mina.token);
  await openChat(a, chat.id);
  await write(a, 'Hello Sara');
  await settles(() => tickOf(a, 'Hello Sara'), 'delivered', "Mina's text delivered to Sara's program (✓✓)", 90000);
  assert.ok(h.server.store.mls.isMls(chat.id), 'the chat is end-to-end encrypted');

  // Sara opens the chat: she reads the text, and Mina's tick turns to read.
  await openChat(b, chat.id);
  await waitFor(async () => (await rows(b)).some(([body]) => body === 'Hello Sara'), "Mina's text in Sara's window", 90000);
  await settles(() => tickOf(a, 'Hello Sara'), 'read', "Mina's text read", 90000);

  // Sara answers while Mina has the chat open: read at once.
  await write(b, 'Hi Mina');
  await waitFor(async () => (await rows(a)).some(([body]) => body === 'Hi Mina'), "Sara's answer in Mina's window", 90000);
  await settles(() => tickOf(b, 'Hi Mina'), 'read', "Sara's answer read", 90000);
  assert.deepEqual(
    (await rows(a)).map(([body]) => body).sort(),
    ['Hello Sara', 'Hi Mina'],
    "Mina's window holds the two texts",
  );
  // The two windows overlap on the one display: each is raised for its picture.
  for (const [desktop, name] of [
    [a, 'window-two-people-en'],
    [b, 'window-two-people-ar'],
  ]) {
    await xdotool('windowactivate', '--sync', desktop.main);
    await desktop.keepScreenshot(name);
  }
});
