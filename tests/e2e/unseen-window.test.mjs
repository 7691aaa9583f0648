// The real desktop window against the local test server: a message that comes into the open chat while
// the window is closed to the tray or minimised is delivered but not read (the unread count shows it)
// until the window shows again; and a server that stops (SIGSTOP) is noticed: the list's offline strip
// shows while it is stopped and goes once it runs again.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { requestClose, textOf, waitFor, windowTest, wmState, xdotool } from './harness.mjs';

const AR_NAME = textOf('brand.ts', 'nameAr');

/** The unread count the tray tooltip shows (the number is isolated for the text's direction), or 0. */
async function unreadInTooltip(session) {
  const match = new RegExp(`^${AR_NAME.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} · (\\d+) `).exec(await session.tooltip());
  return match ? Number(match[1]) : 0;
}

async function signedIn(session, me, firstRow) {
  const desktop = await session.start();
  await desktop.signIn(me, { lang: 'ar' });
  await waitFor(() => desktop.has(`chat-row-${firstRow}`), 'the chat list', 90000);
  return desktop;
}

test('a message in the open chat is read only once the window shows', async (t) => {
  const { server, session } = await windowTest(t);
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const chat = await server.call('POST', '/chats/direct', { userId: me.userId }, sara.token);
  const send = (body, clientId) => server.call('POST', `/chats/${chat.id}/messages`, { body, clientId }, sara.token);
  /** What Sara's side knows of the desktop user: [delivered through, read through]. */
  const marks = async () => {
    const listed = (await server.call('GET', '/chats', undefined, sara.token)).find((c) => c.id === chat.id);
    return [listed.peerDeliveredSeq, listed.peerReadSeq];
  };

  const first = await send('مرحبا', 's-1');
  const desktop = await signedIn(session, me, chat.id);
  await waitFor(async () => {
    if ((await desktop.path()) !== `/chat/${chat.id}` && (await desktop.has(`chat-row-${chat.id}`))) await desktop.clickId(`chat-row-${chat.id}`);
    return (await desktop.path()) === `/chat/${chat.id}`;
  }, 'the chat');
  await waitFor(async () => (await marks())[1] === first.seq, 'the open chat read');
  await waitFor(async () => (await unreadInTooltip(session)) === 0, 'no unread');

  // Closed to the tray: the page is hidden, the message is delivered and counted, not read.
  await requestClose(desktop.main);
  await waitFor(async () => (await desktop.visibleWindows()).length === 0, 'the window to hide');
  await waitFor(async () => (await desktop.eval('document.visibilityState')) === 'hidden', 'the page hidden');
  const hidden = await send('while hidden', 's-2');
  await waitFor(async () => (await marks())[0] === hidden.seq, 'the delivery report');
  await waitFor(async () => (await unreadInTooltip(session)) === 1, 'the unread count');
  assert.equal((await marks())[1], first.seq, 'nothing read while the window is hidden');

  // Shown again from the tray: now it is read, and the count goes.
  await session.activateItem();
  await waitFor(async () => (await desktop.visibleWindows()).length > 0, 'the window to show');
  await waitFor(async () => (await marks())[1] === hidden.seq, 'the read report');
  await waitFor(async () => (await unreadInTooltip(session)) === 0, 'no unread');

  // Minimised: the same.
  // The window manager may still be showing the window the tray just raised: the request is made again
  // until the window is iconic, not judged from one look.
  await waitFor(async () => {
    if ((await wmState(desktop.main)) === 'Iconic') return true;
    await xdotool('windowminimize', '--sync', desktop.main);
    return (await wmState(desktop.main)) === 'Iconic';
  }, 'the window minimised');
  await waitFor(async () => (await desktop.eval('document.visibilityState')) === 'hidden', 'the page hidden');
  const minimised = await send('while minimised', 's-3');
  await waitFor(async () => (await marks())[0] === minimised.seq, 'the delivery report');
  await waitFor(async () => (await unreadInTooltip(session)) === 1, 'the unread count');
  assert.equal((await marks())[1], hidden.seq, 'nothing read while the window is minimised');
  await xdotool('windowactivate', '--sync', desktop.main);
  await waitFor(async () => (await desktop.eval('document.visibilityState')) === 'visible', 'the page visible');
  await waitFor(async () => (await marks())[1] === minimised.seq, 'the read report');
  await waitFor(async () => (await unreadInTooltip(session)) === 0, 'no unread');
});

test('a stopped server is noticed, and its return too', async (t) => {
  // The server runs in a process of its own, so that it can be stopped.
  const { server, session } = await windowTest(t, { server: { ownProcess: true } });
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const chat = await server.call('POST', '/chats/direct', { userId: me.userId }, sara.token);
  await server.call('POST', `/chats/${chat.id}/messages`, { body: 'مرحبا', clientId: 's-1' }, sara.token);
  const desktop = await signedIn(session, me, chat.id);
  await waitFor(async () => !(await desktop.has('offline')), 'online');

  // The server's processes stop: its sockets stay open, and nothing answers on them.
  server.pause();
  try {
    await waitFor(() => desktop.has('offline'), 'the offline strip', 90000);
    await desktop.screenshot('window-server-stopped-ar');
  } finally {
    server.resume();
  }
  await waitFor(async () => !(await desktop.has('offline')), 'online again', 120000);
});
