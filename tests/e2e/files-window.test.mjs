// File attachments and right clicks in the real desktop window, signed in against the local test server.
//
// - Opening a file attachment ("tap to open") asks where to save it: the save dialog starts in the
//   Downloads folder with the file's cleaned name, a free variant when the name is taken there; a file
//   there is replaced only after the dialog's own question; a cancelled dialog writes nothing; a choice
//   made after the page let go of the file's data still saves it. A notification tells the outcome:
//   where the file went, or that it could not be saved and why; a bar in the window tells the same, also
//   where no notification server runs, and goes after a while without changing the page's size.
// - A right click on a message opens the message's sheet, as a long press does.
// - A file name with a right-to-left override is drawn as stored.
//
// The dialog is GTK's own, driven with the keyboard through xdotool as a person would.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { isolated, keys, typeName, waitFor, windowTest } from './harness.mjs';

const SAVE_TITLE = { ar: 'حفظ الملف', en: 'Save file' };
const SAVED = 'تم حفظ الملف';
const NOT_SAVED = 'تعذّر حفظ الملف';
const SAVED_EN = 'File saved';

/** The page's expression for the file tile whose text holds NAME. */
const tile = (name) => `[...document.querySelectorAll('[data-testid="file-tile"]')].find(t => t.textContent.includes(${JSON.stringify(name)}))`;

/** The test server and a session with a Downloads folder; SENDFILE sends a file from a peer into a chat. */
async function setUp(t, { notifications = true } = {}) {
  const { server, session } = await windowTest(t, { session: { notifications } });
  const downloads = session.downloadsFolder();
  const sendFile = async (sender, chatId, name, data) => {
    const fileId = await server.upload(sender, name, 'application/octet-stream', data);
    return server.call('POST', `/chats/${chatId}/messages`, { fileId, clientId: randomBytes(8).toString('hex') }, sender.token);
  };
  const read = (name) => readFileSync(path.join(downloads, name));
  return { server, session, downloads, sendFile, read };
}

/** Starts the window, signs in as ME in LANG and opens the chat from the list. */
async function signInAndOpen(session, me, chatId, lang) {
  const desktop = await session.start();
  await desktop.signIn(me, { lang });
  await waitFor(() => desktop.has(`chat-row-${chatId}`), 'the chat list', 30000);
  await waitFor(async () => {
    if ((await desktop.path()) !== `/chat/${chatId}` && (await desktop.has(`chat-row-${chatId}`))) await desktop.clickId(`chat-row-${chatId}`);
    return (await desktop.path()) === `/chat/${chatId}`;
  }, 'the chat', 30000);
  return desktop;
}

/** The notification server's notifications so far, as [title, body]. */
const notifications = async (session) => (await session.notifyCalls()).map((args) => [args[3], args[4]]);

const holds = (list, [title, body]) => list.some(([t, b]) => t === title && b === body);

test('opening files saves them where the user chooses', async (t) => {
  const { server, session, downloads, sendFile, read } = await setUp(t);
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const chat = await server.call('POST', '/chats/direct', { userId: me.userId }, sara.token);
  await server.call('POST', `/chats/${chat.id}/messages`, { body: 'الملفات', clientId: 't-1' }, sara.token);
  await sendFile(sara, chat.id, 'notes.txt', Buffer.from('from sara'));
  // A name with a path, DEL and an invisible mark that reverses what follows (the page and the shell
  // both take such names apart).
  await sendFile(sara, chat.id, 'x\x7f/..\u202etxt.sh', Buffer.from('#!/bin/sh\n'));
  writeFileSync(path.join(downloads, 'notes.txt'), 'mine');

  const desktop = await signInAndOpen(session, me, chat.id, 'ar');
  const saveDialog = () => desktop.dialog(SAVE_TITLE.ar, 'the save dialog');
  await waitFor(async () => (await desktop.eval(`document.querySelectorAll('[data-testid="file-tile"]').length`)) === 2, 'the files in the chat', 30000);
  await desktop.screenshot('window-chat-files-ar');

  // A right click on a message opens its sheet.
  await desktop.click(`[...document.querySelectorAll('[data-testid="body"]')].find(b => b.textContent === 'الملفات')`, 3);
  await waitFor(() => desktop.has('sheet-cancel'), 'the message sheet');
  await desktop.screenshot('window-message-sheet-ar');
  await desktop.clickId('sheet-cancel');
  await waitFor(async () => !(await desktop.has('sheet-cancel')), 'the sheet to close');

  // The name is taken in Downloads: the dialog proposes a free one, and the user's file stays.
  await desktop.click(tile('notes.txt'));
  let dialog = await saveDialog();
  await desktop.screenshot('window-save-dialog-ar');
  await keys(dialog, 'Return');
  const saved = path.join(downloads, 'notes (1).txt');
  await waitFor(() => existsSync(saved), 'the saved file');
  await waitFor(async () => holds(await notifications(session), [SAVED, isolated(saved)]), 'the notification');
  await waitFor(() => read('notes (1).txt').equals(Buffer.from('from sara')), 'the whole file');
  assert.equal(read('notes.txt').toString(), 'mine');
  // The window's bar says the same as the notification.
  await waitFor(() => holds(desktop.notices(), [SAVED, isolated(saved)]), 'the bar in the window');
  await desktop.screenshot('window-save-notice-ar');

  // The user names the taken file: the dialog asks, and the answer no keeps the file; then the dialog
  // is cancelled, which writes nothing.
  await desktop.click(tile('notes.txt'));
  dialog = await saveDialog();
  await typeName(dialog, 'notes.txt');
  await keys(dialog, 'Return');
  const question = await waitFor(async () => (await desktop.otherWindows()).find((w) => w !== dialog), 'the question whether to replace');
  await desktop.screenshot('window-replace-question-ar');
  await keys(question, 'Escape');
  await waitFor(async () => !(await desktop.otherWindows()).includes(question), 'the question to go');
  await keys(dialog, 'Escape');
  await waitFor(async () => (await desktop.otherWindows()).length === 0, 'the dialog to go');

  // The page lets go of the file's data 10 s after it hands it over: a choice made later still saves
  // the whole file. (The tile is opened again; the dialog proposes the next free name.)
  await desktop.eval(`URL.revokeObjectURL = (revoke => u => { window.__revoked = (window.__revoked || 0) + 1;
    return revoke.call(URL, u) })(URL.revokeObjectURL); 1`);
  await desktop.click(tile('notes.txt'));
  dialog = await saveDialog();
  await waitFor(async () => (await desktop.eval('window.__revoked ?? 0')) >= 1, 'the page to let go of the file', 40000);
  await keys(dialog, 'Return');
  const later = path.join(downloads, 'notes (2).txt');
  await waitFor(async () => holds(await notifications(session), [SAVED, isolated(later)]), 'the file chosen late');
  assert.equal(read('notes (2).txt').toString(), 'from sara');

  // A name with path parts and invisible marks becomes a plain name in Downloads.
  await desktop.click(tile('txt.sh'));
  dialog = await saveDialog();
  await keys(dialog, 'Return');
  const plain = path.join(downloads, 'x__.._txt.sh');
  await waitFor(async () => holds(await notifications(session), [SAVED, isolated(plain)]), 'the plain name');
  assert.equal(read('x__.._txt.sh').toString(), '#!/bin/sh\n');

  // A place that cannot hold the file: the notification says so.
  await desktop.click(tile('notes.txt'));
  dialog = await saveDialog();
  await typeName(dialog, '/proc/notes.txt');
  await keys(dialog, 'Return');
  const failed = await waitFor(async () => {
    const bodies = (await notifications(session)).filter(([title]) => title === NOT_SAVED).map(([, body]) => body);
    return bodies.length > 0 ? bodies : null;
  }, 'the failure');
  assert.ok(failed[0].startsWith(`${isolated('/proc/notes.txt')}\n`), JSON.stringify(failed));

  // Every outcome was told once, in a notification and in the window's bar (the failure as one); the
  // refused replacement and the cancelled dialog told nothing and changed nothing.
  const told = [...[saved, later, plain].map((p) => [SAVED, isolated(p)]), [NOT_SAVED, failed[0]]];
  await waitFor(() => desktop.notices().length === 4, "the failure's bar");
  assert.deepEqual(await notifications(session), told);
  assert.deepEqual(desktop.notices(), told);
  assert.deepEqual(
    desktop
      .noticeLog()
      .filter((n) => n[0] === 'main')
      .map((n) => n[3]),
    [false, false, false, true],
  );
  await desktop.screenshot('window-failed-notice-ar');
  assert.deepEqual(readdirSync(downloads).sort(), ['notes (1).txt', 'notes (2).txt', 'notes.txt', 'x__.._txt.sh']);
  assert.equal(read('notes.txt').toString(), 'mine');
});

test('saved files are told in the window without notifications', async (t) => {
  // No notification server runs: the window's bar alone tells where each file went; it goes after a
  // while, and the page keeps its size throughout.
  const { server, session, downloads, sendFile, read } = await setUp(t, { notifications: false });
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const chat = await server.call('POST', '/chats/direct', { userId: me.userId }, sara.token);
  await sendFile(sara, chat.id, 'report.pdf', Buffer.from('%PDF-1.4'));
  const work = path.join(session.dir, 'Work');
  mkdirSync(work);
  const desktop = await signInAndOpen(session, me, chat.id, 'en');
  const pageSize = () => desktop.eval('[window.innerWidth, window.innerHeight]');
  await waitFor(() => desktop.has('file-tile'), 'the file in the chat', 30000);
  const size = await pageSize();

  await desktop.click(tile('report.pdf'));
  await keys(await desktop.dialog(SAVE_TITLE.en, 'the save dialog'), 'Return');
  const saved = path.join(downloads, 'report.pdf');
  await waitFor(() => holds(desktop.notices(), [SAVED_EN, isolated(saved)]), 'the bar in the window');
  assert.equal(read('report.pdf').toString(), '%PDF-1.4');
  assert.deepEqual(await pageSize(), size);
  await desktop.screenshot('window-save-notice-en');

  // Another folder: the bar names the file there; it replaces the first bar.
  await desktop.click(tile('report.pdf'));
  const dialog = await desktop.dialog(SAVE_TITLE.en, 'the save dialog');
  const copy = path.join(work, 'copy.pdf');
  await typeName(dialog, copy);
  await keys(dialog, 'Return');
  await waitFor(() => holds(desktop.notices(), [SAVED_EN, isolated(copy)]), 'the bar of the other folder');
  assert.equal(readFileSync(copy).toString(), '%PDF-1.4');

  // The bar goes by itself, once, and the page's size never changed.
  const gone = () => desktop.noticeLog().filter((n) => n[0] === 'gone' && n[1] === 'main').length;
  await waitFor(() => gone() > 0, 'the bar to go');
  assert.equal(gone(), 1);
  assert.deepEqual(await pageSize(), size);
  assert.equal(await session.hasOwner('org.freedesktop.Notifications'), false);
});

test('a file name with an override is drawn as stored', async (t) => {
  // A peer's file named "invoice" + RLO + "gpj.exe" would show as "invoiceexe.jpg"; the tile draws "gpj"
  // before ".exe", as stored, in Arabic and in English.
  const { server, session, sendFile } = await setUp(t);
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const chat = await server.call('POST', '/chats/direct', { userId: me.userId }, sara.token);
  await sendFile(sara, chat.id, 'invoice\u202egpj.exe', Buffer.from('MZ'));
  const desktop = await session.start();
  // Where the engine draws the stored parts "gpj" and "exe" of the tile's name.
  const where = `(() => { const tile = ${tile('invoice')}; if (!tile) return null;
    const w = document.createTreeWalker(tile, NodeFilter.SHOW_TEXT);
    for (let n = w.nextNode(); n; n = w.nextNode()) { const i = n.textContent.indexOf('gpj');
      if (i < 0) continue; return [i, i + 4].map(from => { const r = document.createRange();
      r.setStart(n, from); r.setEnd(n, from + 3); return r.getBoundingClientRect().left }) }
    return null })()`;
  for (const lang of ['ar', 'en']) {
    await desktop.signIn(me, { lang, path: `/chat/${chat.id}` });
    await waitFor(async () => (await desktop.eval('document.documentElement.lang')) === lang, `the page in ${lang}`);
    const [gpj, exe] = await waitFor(() => desktop.eval(where), 'the file tile', 30000);
    assert.ok(gpj < exe, `gpj is drawn before .exe (${gpj}, ${exe})`);
    assert.ok(!(await desktop.eval(`(${tile('invoice')}).textContent`)).includes('\u202e'));
    await desktop.screenshot(`window-override-name-${lang}`);
  }
});
