// The real desktop window keeps no message text in the clear on disk: after a session with messages
// queued (one plain chat's sends refused by the server, one end-to-end chat's sends left hanging) and
// messages received and cached, no file under the program's home (its data folder with the webview's
// local storage, its cache folder, everything else it wrote) holds any of those texts, in UTF-8 or
// UTF-16. The stored entries open with the data key from the keyring, and a restart shows the queued
// messages again.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { Session, storedText, waitFor, windowTest, xdotool } from './harness.mjs';

const CACHED_AR = 'رسالة مستلمة محفوظة ٧٣١';
const CACHED_EN = 'received-and-cached-7c1f';
const QUEUED_PLAIN = 'queued-refused-4d2a';
const QUEUED_MLS = 'queued-hanging-9e6b';
const TEXTS = [CACHED_AR, CACHED_EN, QUEUED_PLAIN, QUEUED_MLS];

const utf16be = (text) => {
  const le = Buffer.from(text, 'utf16le');
  const be = Buffer.alloc(le.length);
  for (let i = 0; i < le.length; i += 2) [be[i], be[i + 1]] = [le[i + 1], le[i]];
  return be;
};

/** {needle: [paths]} of the files under TOP whose bytes hold the needle in UTF-8 or UTF-16. */
function filesHolding(top, needles) {
  const forms = needles.map((n) => [n, [Buffer.from(n, 'utf8'), Buffer.from(n, 'utf16le'), utf16be(n)]]);
  const found = Object.fromEntries(needles.map((n) => [n, []]));
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const file = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(file);
      if (!entry.isFile()) continue; // symbolic links, sockets and the like
      let data;
      try {
        data = readFileSync(file);
      } catch {
        continue;
      }
      for (const [n, encoded] of forms) if (encoded.some((e) => data.includes(e))) found[n].push(path.relative(top, file));
    }
  };
  walk(top);
  return found;
}

test('queued and cached texts are not in the clear in any file', async (t) => {
  const { server, session } = await windowTest(t);
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const ahmad = await server.user('Ahmad');
  const plain = await server.call('POST', '/chats/direct', { userId: me.userId }, sara.token);
  const secure = await server.call('POST', '/chats/direct', { userId: me.userId }, ahmad.token);
  await server.call('POST', `/mls/chats/${secure.id}/migrate`, undefined, ahmad.token);
  for (const [i, body] of [CACHED_AR, CACHED_EN].entries()) {
    await server.call('POST', `/chats/${plain.id}/messages`, { body, clientId: `s-${i}` }, sara.token);
  }
  // The plain chat's sends are refused (and retried); the end-to-end chat's never answer, sent sealed or not.
  await server.control('POST', 'net/rules', {
    rules: [
      { method: 'POST', path: `/chats/${plain.id}/messages`, action: 'fail', status: 503 },
      { method: 'POST', path: `/chats/${secure.id}/messages`, action: 'hang' },
      { method: 'POST', path: `/sealed/chats/${secure.id}/messages`, action: 'hang' },
    ],
  });

  let desktop = await session.start();
  await desktop.signIn(me, { lang: 'ar' });
  await waitFor(async () => (await desktop.has(`chat-row-${plain.id}`)) && (await desktop.has(`chat-row-${secure.id}`)), 'the chat list', 90000);

  /** Opens the chat from the list, as a click on its row (again while the list still moves under the pointer). */
  const openChat = async (chatId) => {
    let clicked = 0;
    await waitFor(async () => {
      if ((await desktop.path()) !== `/chat/${chatId}`) {
        if (Date.now() - clicked > 2000) {
          clicked = Date.now();
          await desktop.clickId(`chat-row-${chatId}`);
        }
        return false;
      }
      return desktop.has('composer-input');
    }, `the composer of ${chatId}`, 90000);
  };
  /** Opens the chat from the list and sends TEXT through the composer, typed on the keyboard. */
  const sendIn = async (chatId, text) => {
    await openChat(chatId);
    await desktop.clickId('composer-input');
    await waitFor(() => desktop.eval("document.activeElement?.getAttribute('data-testid') === 'composer-input'"), 'the focus in the composer');
    await xdotool('type', '--delay', '30', text);
    await waitFor(async () => (await desktop.eval(`document.querySelector('[data-testid="composer-input"]').value`)) === text, 'the typed text');
    await desktop.clickId('send');
  };
  const user = me.userId;
  const queued = async () => JSON.parse((await storedText(desktop, user, `zelk.outbox.${user}`)) ?? '[]').map((i) => i.body);
  const cachedMessages = () => storedText(desktop, user, `zelk.cache.msgs.${user}.${plain.id}`);

  await sendIn(plain.id, QUEUED_PLAIN);
  await waitFor(async () => ((await cachedMessages()) ?? '').includes(CACHED_EN), 'the cached messages', 90000);
  await sendIn(secure.id, QUEUED_MLS);
  await waitFor(async () => {
    const q = await queued();
    return q.includes(QUEUED_PLAIN) && q.includes(QUEUED_MLS);
  }, 'both messages queued', 90000);
  assert.ok((await cachedMessages()).includes(CACHED_AR));
  assert.ok((await storedText(desktop, user, `zelk.cache.chats.${user}`)).includes(CACHED_EN), "the list's last message");
  await desktop.screenshot('window-queued-ar');

  // Quit from the tray menu, so that the webview writes out everything it holds.
  await session.clickMenu(Session.QUIT);
  assert.equal(await desktop.exited(), 0);

  const found = filesHolding(session.dir, [...TEXTS, user]);
  assert.ok(found[user].length > 0, "the search reads the webview's storage: the user id stored in the clear is found");
  for (const text of TEXTS) assert.deepEqual(found[text], [], `${JSON.stringify(text)} is in the clear in ${found[text]}`);

  // The next start opens what was stored: the queued messages are there again.
  desktop = await session.start();
  await waitFor(() => desktop.has(`chat-row-${plain.id}`), 'the chat list again', 90000);
  await openChat(plain.id);
  await waitFor(async () => (await desktop.eval('document.body.innerText')).includes(QUEUED_PLAIN), 'the queued message shown again', 90000);
  const again = await queued();
  assert.ok(again.includes(QUEUED_PLAIN) && again.includes(QUEUED_MLS), JSON.stringify(again));
});
