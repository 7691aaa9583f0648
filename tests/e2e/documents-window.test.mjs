// Documents the page opens, and copying, in the real desktop window against the local test server.
//
// - A moderator's "Open document" on a channel waiting for verification: the page opens a PDF or an
//   image as a `blob:` object in a new window and downloads anything else. In the window each of them
//   goes through the save dialog into the Downloads folder with its bytes as fetched; no window opens,
//   and an HTML or SVG document is never shown (its script never runs).
// - Copying an invite or a message puts the text on the X clipboard, and the page says so (the invite's
//   sheet in its note, the conversation in a toast).
//
// The save dialog is GTK's own, driven with the keyboard through xdotool; the clipboard is read with
// xclip.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { isolated, keys, q, textOf, waitFor, windowName, windowTest } from './harness.mjs';

const SAVED_EN = 'File saved';
const NOT_SAVED_EN = "The file couldn't be saved";
const PNG = Buffer.from(
  '89504e470d0a1a0a0000000d4948445200000001000000010806000000' + '1f15c4890000000d49444154789c6360f8cfc0f01f0005000201a5f7a3' + '0b0000000049454e44ae426082',
  'hex',
);

/** Starts the window and signs in as ME in LANG at PATH. */
async function signIn(session, me, lang, where) {
  const desktop = await session.start();
  await desktop.signIn(me, { lang, path: where });
  await waitFor(async () => (await desktop.eval('document.documentElement.lang')) === lang, `the page in ${lang}`, 30000);
  return desktop;
}

test('documents are saved, never shown', async (t) => {
  const { server, session } = await windowTest(t);
  const downloads = session.downloadsFolder();
  const mod = await server.user('Mona');
  await server.control('POST', 'account', { userId: mod.userId, platformRole: 'moderator' });
  const owner = await server.user('Omar');
  const html = Buffer.from('<script>top.document.title = "owned"</script>');
  const docs = [
    ['pdf', await server.upload(owner, 'licence.pdf', 'application/pdf', Buffer.from('%PDF-1.4\n%%EOF\n'))],
    ['png', await server.upload(owner, 'licence.png', 'image/png', PNG)],
    ['html', await server.upload(owner, 'licence.html', 'text/html', html)],
    ['svg', await server.upload(owner, 'logo.svg', 'image/svg+xml', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>top.document.title = "owned"</script></svg>'))],
  ];
  const channel = (
    await server.control('POST', 'verify-requests', {
      kind: 'channel',
      name: 'Ministry of Helth',
      handle: 'moh_iq',
      category: 'ministry',
      ownerName: 'Omar',
      docs: docs.map(([, id]) => id),
    })
  ).id;

  const desktop = await signIn(session, mod, 'en', '/admin');
  await waitFor(() => desktop.has('tab-verify'), 'the verify tab', 30000);
  await desktop.clickId('tab-verify');
  await waitFor(() => desktop.has(`channel-${channel}`), 'the channel', 30000);
  await desktop.eval(`window.__clicks = []; document.addEventListener('click', (e) => window.__clicks.push([e.clientX, e.clientY, e.target.closest('[data-testid]')?.getAttribute('data-testid') ?? null]), true);
    window.open = ((open) => (...args) => (window.__clicks.push(['window.open', String(args[0]).slice(0, 5)]), open.apply(window, args)))(window.open); 1`);
  const title = await desktop.eval('document.title');
  await desktop.screenshot('window-verify-documents-en');

  const expected = {
    // PDF and PNG are opened by the page and saved by the window, named by their type.
    pdf: ['document.pdf', Buffer.from('%PDF-1.4\n%%EOF\n')],
    png: ['document.png', PNG],
    // HTML and SVG are downloaded by the page under its own name, as plain bytes.
    html: [`document-${docs[2][1]}`, html],
    svg: [`document-${docs[3][1]}`, null],
  };
  const told = [];
  for (const [kind, fileId] of docs) {
    const [name, data] = expected[kind];
    const link = q(`open-doc-${fileId}`);
    await desktop.eval(`(${link}).scrollIntoView({ block: 'center' }); 1`);
    await desktop.click(link);
    const dialog = await desktop.dialog('Save file', `the save dialog for ${kind}`).catch(async (err) => {
      const windows = await Promise.all((await desktop.visibleWindows()).map(async (w) => `${w} ${await windowName(w)}`));
      const clicks = await desktop.eval('window.__clicks ?? null').catch((e) => e.message);
      const text = await desktop.eval('document.body.innerText.slice(-600)').catch((e) => e.message);
      throw new Error(`${err.message}; the program's windows: ${JSON.stringify(windows)}; notices: ${JSON.stringify(desktop.noticeLog())}; clicks ${JSON.stringify(clicks)}; page ${JSON.stringify(text)}`, { cause: err });
    });
    assert.equal((await desktop.otherWindows()).length, 1, 'only the save dialog opened');
    await keys(dialog, 'Return');
    const saved = path.join(downloads, name);
    told.push([SAVED_EN, isolated(saved)]);
    await waitFor(() => desktop.notices().some(([a, b]) => a === told.at(-1)[0] && b === told.at(-1)[1]), `the bar for ${kind}`);
    await waitFor(() => existsSync(saved) && (data === null || readFileSync(saved).equals(data)), `the whole ${kind}`);
    await waitFor(async () => (await desktop.otherWindows()).length === 0, 'the dialog to go');
  }
  // A document the page opens, on a click, whose object the engine can no longer read (here let go at
  // once): the window tells the failure, and saves and opens nothing.
  await desktop.eval(`(() => { const b = document.createElement('button'); b.id = 'open-revoked';
    b.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:200px;z-index:99999';
    b.addEventListener('click', () => { b.remove(); const url = URL.createObjectURL(new Blob(['%PDF-1.4'], { type: 'application/pdf' }));
      URL.revokeObjectURL(url); window.open(url, '_blank', 'noopener'); });
    document.body.appendChild(b); return 1 })()`);
  await desktop.click("document.getElementById('open-revoked')");
  const failure = await waitFor(() => desktop.notices().find(([a]) => a !== SAVED_EN) ?? null, 'the bar for the unreadable document');
  assert.equal(failure[0], NOT_SAVED_EN, JSON.stringify(failure));
  assert.ok(failure[1].startsWith(`${isolated('document')}\n`), JSON.stringify(failure));
  told.push(failure);
  assert.ok(readFileSync(path.join(downloads, expected.svg[0])).includes('<svg'));

  // Nothing was shown: the page is where it was, its title untouched, and no window is left.
  assert.deepEqual(desktop.notices(), told);
  assert.equal(await desktop.path(), '/admin');
  assert.equal(await desktop.eval('document.title'), title);
  assert.deepEqual(await desktop.otherWindows(), []);
  assert.deepEqual(readdirSync(downloads).sort(), Object.values(expected).map(([n]) => n).sort());
});

test('copying puts the text on the clipboard', async (t) => {
  const { server, session } = await windowTest(t);
  const run = promisify(execFile);
  const env = { ...process.env, ...session.env };
  const clipboard = async () => {
    const { stdout } = await run('xclip', ['-selection', 'clipboard', '-o'], { env, timeout: 30000 }).catch(() => ({ stdout: null }));
    return stdout;
  };
  const me = await server.user('Me');
  const sara = await server.user('Sara');
  const chat = await server.call('POST', '/chats/direct', { userId: me.userId }, sara.token);
  await server.call('POST', `/chats/${chat.id}/messages`, { body: 'انسخني please', clientId: 't-1' }, sara.token);

  // The invite from the settings: the sheet's copy, then its note.
  const desktop = await signIn(session, me, 'en', '/settings');
  await waitFor(() => desktop.has('friend-invite'), 'the invite entry', 30000);
  await desktop.clickId('friend-invite');
  await waitFor(() => desktop.has('friend-copy'), 'the invite sheet', 30000);
  await desktop.clickId('friend-copy');
  const copied = textOf('en.ts', 'friendInviteCopied');
  await waitFor(async () => (await desktop.eval('document.body.innerText')).includes(copied), 'the note', 30000);
  const invite = await waitFor(clipboard, 'the invite on the clipboard');
  assert.ok(invite.includes('/i/'), invite);
  await desktop.screenshot('window-invite-copied-en');

  // A message, from its sheet.
  await desktop.clickId('sheet-cancel');
  await desktop.eval("location.assign('/'); 1");
  const row = `chat-row-${chat.id}`;
  await waitFor(async () => {
    if ((await desktop.path()) !== `/chat/${chat.id}` && (await desktop.has(row))) await desktop.clickId(row);
    return (await desktop.path()) === `/chat/${chat.id}`;
  }, 'the chat', 30000);
  const body = `[...document.querySelectorAll('[data-testid="body"]')].find(b => b.textContent.includes('please'))`;
  const toast = `document.querySelector('[data-testid="toast"]')?.textContent`;
  const copyMessage = async (lang) => {
    await waitFor(() => desktop.eval(`(${body}) !== undefined`), 'the message', 30000);
    await desktop.click(body, 3);
    await waitFor(() => desktop.has('msg-copy'), 'the message sheet', 30000);
    await desktop.clickId('msg-copy');
    await waitFor(async () => (await clipboard()) === 'انسخني please', 'the message on the clipboard');
    await waitFor(async () => (await desktop.eval(toast)) === textOf(`${lang}.ts`, 'tokenCopied'), 'the toast', 30000);
    await desktop.screenshot(`window-message-copied-${lang}`);
  };
  await copyMessage('en');

  // The same in Arabic, after another text took the clipboard.
  // (xclip stays behind to serve the text: only its first process's end is waited for.)
  const taking = spawn('xclip', ['-selection', 'clipboard', '-i'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  taking.stdin.end('other');
  assert.equal(await new Promise((resolve) => taking.once('exit', resolve)), 0);
  await desktop.eval("localStorage.setItem('zelk.lang', 'ar'); location.reload(); 1");
  await waitFor(async () => (await desktop.eval('document.documentElement.lang')) === 'ar', 'the page in ar', 30000);
  await copyMessage('ar');
});
