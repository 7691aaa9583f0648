// The real desktop window showing the signed-in chat list against the local test server: the list
// painted, the Arabic labels in the tray menu and window title, the unread count following new
// messages, one notification per chat, Ctrl+N opening the new-chat route; a second start showing the
// picture of the list kept by the first before the page draws the list itself.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { q, shareOfFile, textOf, waitFor, windowTest, xdotool } from './harness.mjs';

const AR_NAME = textOf('brand.ts', 'nameAr');
const AR_NEW_CHAT = textOf('ar.ts', 'newChat');
const BACKGROUND = '#FAF9FE';

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The unread count the tray tooltip shows (the number is isolated for the text's direction), or 0. */
async function unreadInTooltip(session) {
  const match = new RegExp(`^${escape(AR_NAME)} · (\\d+) `).exec(await session.tooltip());
  return match ? Number(match[1]) : 0;
}

const send = (server, sender, chatId, body, clientId) => server.call('POST', `/chats/${chatId}/messages`, { body, clientId }, sender.token);

test('the signed-in chat list, its tray menu, title and unread count, one notification per chat, and Ctrl+N', async (t) => {
  const { server, session } = await windowTest(t, { session: { notifications: true } });
  const me = await server.user('Me');
  const ahmad = await server.user('أحمد');
  const sara = await server.user('Sara');
  const d1 = await server.call('POST', '/chats/direct', { userId: me.userId }, ahmad.token);
  const d2 = await server.call('POST', '/chats/direct', { userId: me.userId }, sara.token);
  await send(server, ahmad, d1.id, 'السلام عليكم', 'a-1');

  const desktop = await session.start();
  await desktop.signIn(me, { lang: 'ar' });
  await waitFor(() => desktop.has(`chat-row-${d1.id}`), 'the chat list', 90000);

  // The list is painted: a screenshot of the window holds more than the background. The engine paints
  // a frame after the page's script has put the row in place, so the test waits for it.
  await waitFor(async () => (await shareOfFile(await desktop.screenshot('window-chats-ar'), BACKGROUND)) > 0.05, 'the list painted');
  const window = desktop.main;

  // The labels in Arabic reach the tray menu and the window title.
  await waitFor(async () => (await session.menuTexts()).includes(AR_NEW_CHAT), 'the Arabic tray menu');
  await waitFor(async () => (await desktop.windowTitle()) === AR_NAME, 'the Arabic window title');

  // The unread count: one from the start, then new messages from others raise it.
  await waitFor(async () => (await unreadInTooltip(session)) === 1, 'the unread tooltip 1');
  assert.deepEqual(await session.notifyCalls(), [], 'the list found at start raises no notification');
  // Another window takes the focus, so that notifications are not held back for a focused page.
  const other = session.spawn('xmessage', ['-geometry', '+0+0', 'focus'], { stdio: 'ignore' });
  const otherWindow = await waitFor(async () => {
    const { stdout } = await xdotool('search', '--onlyvisible', '--class', 'Xmessage');
    return stdout.split(/\s+/).filter(Boolean)[0];
  }, 'the other window');
  await waitFor(async () => {
    await xdotool('windowfocus', otherWindow).catch(() => {});
    return (await desktop.eval('document.hasFocus()')) === false;
  }, 'the page to lose the focus');

  await send(server, sara, d2.id, 'first', 's-1');
  await send(server, sara, d2.id, 'second', 's-2');
  await send(server, ahmad, d1.id, 'again', 'a-2');
  await waitFor(async () => (await unreadInTooltip(session)) === 4, 'the unread tooltip 4');
  const titles = async () => (await session.notifyCalls()).map((n) => n[3]);
  await waitFor(async () => {
    const now = await titles();
    return now.includes('Sara') && now.includes('أحمد');
  }, 'a notification from each sender');
  // One notification per chat and list update: never more than one per message, and Sara's two give
  // two only when the list saw them one at a time. A later message is the marker that every
  // notification of the earlier ones has been raised: they come in the order of the list's updates.
  await send(server, ahmad, d1.id, 'marker', 'a-3');
  await waitFor(async () => (await titles()).filter((x) => x === 'أحمد').length >= 2, "the marker's notification");
  const all = await titles();
  assert.equal(all.at(-1), 'أحمد', JSON.stringify(all));
  const before = all.slice(0, -1);
  const count = (who) => before.filter((x) => x === who).length;
  assert.ok([1, 2].includes(count('Sara')), JSON.stringify(before));
  assert.equal(count('أحمد'), 1, JSON.stringify(before));
  assert.equal(before.length, count('Sara') + count('أحمد'), JSON.stringify(before));

  // Ctrl+N in the window opens the new-chat route.
  other.kill();
  await waitFor(async () => {
    await xdotool('windowfocus', window).catch(() => {});
    return (await desktop.eval('document.hasFocus()')) === true;
  }, 'the page to take the focus');
  await xdotool('key', 'ctrl+n');
  await waitFor(async () => (await desktop.path()) === '/new', 'the new-chat route');
});

test('a second start shows the kept list until the page draws it', async (t) => {
  const { server, session } = await windowTest(t);
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const chat = await server.call('POST', '/chats/direct', { userId: me.userId }, sara.token);
  await send(server, sara, chat.id, 'صباح الخير', 's-1');
  let desktop = await session.start();
  await desktop.signIn(me, { lang: null });
  const row = `${q(`chat-row-${chat.id}`)} !== null`;
  await waitFor(() => desktop.eval(row), 'the chat list', 90000);
  const kept = await waitFor(() => desktop.eval("localStorage.getItem('zelk.cache.startScreen.' + localStorage.getItem('zelk.user'))"), "the list's picture");
  assert.ok(kept.startsWith('zs1.'), 'the picture is sealed');

  // The program ends and starts again on the same profile.
  await desktop.stop();
  desktop = await session.start();
  await waitFor(() => desktop.eval(row), "the page's own list", 90000);
  const shown = await desktop.eval(
    "({picture: performance.getEntriesByName('start-screen-picture').length, live: performance.getEntriesByName('start-screen-live').length})",
  );
  assert.equal(shown.picture, 1, 'the kept list was shown first');
  await waitFor(
    () => desktop.eval("document.getElementById('start-screen') === null && performance.getEntriesByName('start-screen-live').length === 1"),
    'the picture gone',
  );
  await waitFor(async () => (await shareOfFile(await desktop.screenshot('window-chats-again-ar'), BACKGROUND)) > 0.05, 'window-chats-again-ar painted');
});
