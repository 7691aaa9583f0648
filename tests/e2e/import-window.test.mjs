// Importing a WhatsApp export in the real desktop window, signed in against the local test server: from
// the conversation's menu to the import screen, the exported zip chosen in GTK's own open dialog (driven
// with the keyboard through xdotool, as a person would), the preview, "me", the import with its
// progress, and the conversation showing the imported block above the chat's own message. The lines
// are stored through the program's own core, in the device's encrypted database.
//
// How to run it alone: the top of harness.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { deflateRawSync } from 'node:zlib';
import { textOf, waitFor, windowName, windowTest, xdotool } from './harness.mjs';

const LINES = 450;

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (data) => {
  let c = 0xffffffff;
  for (const byte of data) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

/** A zip archive of FILES ({name: bytes}), deflated. */
function zip(files) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, data] of Object.entries(files)) {
    const fileName = Buffer.from(name);
    const packed = deflateRawSync(data);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names in UTF-8
    local.writeUInt16LE(8, 8); // deflated
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(fileName.length, 26);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(20, 4);
    entry.writeUInt16LE(20, 6);
    entry.writeUInt16LE(0x0800, 8);
    entry.writeUInt16LE(8, 10);
    entry.writeUInt32LE(crc, 16);
    entry.writeUInt32LE(packed.length, 20);
    entry.writeUInt32LE(data.length, 24);
    entry.writeUInt16LE(fileName.length, 28);
    entry.writeUInt32LE(offset, 42);
    parts.push(local, fileName, packed);
    central.push(entry, fileName);
    offset += local.length + fileName.length + packed.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, directory, end]);
}

const two = (n) => String(n).padStart(2, '0');

/** An Android export (day first, 24-hour clock) of Ali and Me, one line a minute, with its photo. */
function exportZip(file) {
  const lines = ['01/03/2024, 09:59 - Messages and calls are end-to-end encrypted.'];
  for (let i = 0; i < LINES - 1; i++) {
    const minute = 10 * 60 + i;
    const who = i % 2 === 0 ? 'Ali' : 'Me';
    const text = i % 5 === 0 ? `مرحبا ${i}` : `line ${i}`;
    lines.push(`${two(1 + Math.floor(minute / 1440))}/03/2024, ${two(Math.floor(minute / 60) % 24)}:${two(minute % 60)} - ${who}: ${text}`);
  }
  writeFileSync(
    file,
    zip({ 'WhatsApp Chat with Ali.txt': Buffer.from(lines.join('\n')), 'IMG-20240301-WA0001.jpg': Buffer.alloc(4096) }),
  );
}

test('a zip is imported from the conversation menu and shown above the chat', async (t) => {
  const { server, session } = await windowTest(t);
  const me = await server.user('Me');
  const ali = await server.user('Ali');
  const chat = await server.call('POST', '/chats/direct', { userId: me.userId }, ali.token);
  await server.call('POST', `/chats/${chat.id}/messages`, { body: 'after the import', clientId: 'a-1' }, ali.token);
  const file = path.join(session.dir, 'WhatsApp Chat with Ali.zip');
  exportZip(file);

  const desktop = await session.start();
  await desktop.signIn(me, { lang: 'en' });
  // The list may still move under the pointer while it fills: the row is clicked again until it opens.
  let clicked = 0;
  await waitFor(async () => {
    if ((await desktop.path()) === `/chat/${chat.id}`) return true;
    if (Date.now() - clicked > 2000) {
      clicked = Date.now();
      await desktop.clickId(`chat-row-${chat.id}`);
    }
    return false;
  }, 'the conversation', 90000);

  // The menu offers the import while the device starts or runs; the screen waits for it to run.
  await desktop.clickId('chat-menu');
  await desktop.clickId('menu-waImport');
  await waitFor(async () => (await desktop.path()) === '/import-whatsapp', 'the import screen');
  // The file is read off the page's thread, by the worker script the export ships: every worker the page
  // starts is noted, and so is a warning that it had to read on the page instead.
  await desktop.eval(`(() => {
    const Base = window.Worker; const started = window.__workers = []; const warned = window.__warned = [];
    window.Worker = class extends Base { constructor(url, options) { super(url, options); started.push(String(url)) } };
    const warn = console.warn; console.warn = (...args) => { warned.push(args.join(' ')); warn.apply(console, args) };
    return 1 })()`);
  const before = await desktop.visibleWindows();
  await desktop.clickId('wa-pick');

  // GTK's open dialog: the program's new titled window (its pop-ups, such as the location field's
  // completion, have no title).
  const dialog = await waitFor(async () => {
    for (const w of await desktop.visibleWindows()) if (!before.includes(w) && (await windowName(w))) return w;
    return null;
  }, 'the open dialog');
  // The keys go to the focused window: the dialog is raised and given the focus first, every time, since
  // a loaded window manager may not have moved it there yet. The location field appears as typing starts
  // and can miss the first keys, and its completion pop-up can take Return: the whole location is typed
  // again over what the field caught before Return. While the dialog stays, it is answered again.
  const answer = async () => {
    for (const step of [['windowactivate', dialog], ['windowfocus', dialog]]) await promisify(execFile)('xdotool', step, { timeout: 30000 }).catch(() => {});
    await xdotool('key', '--clearmodifiers', 'ctrl+l');
    await xdotool('type', '--delay', '20', file);
    await xdotool('key', '--clearmodifiers', 'ctrl+a');
    await xdotool('type', '--delay', '20', file);
    await xdotool('key', '--clearmodifiers', 'Return');
  };
  let answered = Date.now();
  await answer();
  await waitFor(async () => {
    if (!(await desktop.visibleWindows()).includes(dialog)) return true;
    if (Date.now() - answered > 5000) {
      await answer();
      answered = Date.now();
    }
    return false;
  }, 'the dialog to close', 180000).catch(async (err) => {
    const { stdout: focus } = await xdotool('getwindowfocus').catch(() => ({ stdout: '?' }));
    const shown = Object.fromEntries(await Promise.all((await desktop.visibleWindows()).map(async (w) => [w, await windowName(w)])));
    throw new Error(`the dialog ${dialog} stayed; focus on ${focus.trim()}; the app's windows: ${JSON.stringify(shown)}`, { cause: err });
  });

  await waitFor(() => desktop.has('wa-preview'), 'the preview', 120000);
  assert.deepEqual(await desktop.eval('window.__workers'), ['/import-worker.js']);
  assert.equal(await desktop.text('wa-file'), 'WhatsApp Chat with Ali.zip');
  assert.equal(
    await desktop.eval(`document.querySelector('[data-testid="wa-chat-${chat.id}"]').getAttribute('aria-checked')`),
    'true',
    'the chat named in the file name is chosen',
  );
  await desktop.clickId('wa-me-1');
  await waitFor(async () => (await desktop.eval(`document.querySelector('[data-testid="wa-me-1"]').getAttribute('aria-checked')`)) === 'true', 'me chosen');
  await desktop.screenshot('window-import-preview-en');

  await desktop.eval(`(() => { const seen = window.__busy = [];
    new MutationObserver(() => { const t = document.querySelector('[data-testid="wa-busy"]')?.textContent;
      if (t && seen[seen.length - 1] !== t) seen.push(t) }).observe(document.body, {subtree: true, childList: true, characterData: true});
    return 1 })()`);
  await desktop.clickId('wa-import');
  await waitFor(() => desktop.has('wa-banner'), "the import's outcome", 180000);
  assert.equal(await desktop.text('wa-banner'), textOf('en.ts', 'waDone').replace('{count}', String(LINES)));
  assert.deepEqual(await desktop.eval('window.__workers'), ['/import-worker.js', '/import-worker.js']);
  assert.deepEqual(await desktop.eval('window.__warned'), []);
  const busy = await desktop.eval('window.__busy');
  assert.ok(busy.includes(`Importing… 200 of ${LINES}`), JSON.stringify(busy));
  await desktop.screenshot('window-import-done-en');

  await desktop.clickId('wa-open-chat');
  await waitFor(async () => (await desktop.path()) === `/chat/${chat.id}`, 'the conversation again');
  const place = await waitFor(
    () =>
      desktop.eval(`(() => {
        // The conversation opened before the import may still be mounted, hidden, under this one.
        const shown = (e) => e.getBoundingClientRect().height > 0;
        const end = [...document.querySelectorAll('[data-testid="wa-end"]')].find(shown);
        const own = [...document.querySelectorAll('[data-testid^="row-"]')].find(e => shown(e) && e.textContent.includes('after the import'));
        return end && own ? [end.getBoundingClientRect().bottom, own.getBoundingClientRect().top] : null })()`),
    "the imported block and the chat's own message",
  );
  assert.ok(place[0] <= place[1], `the imported block ends above the chat's own message (${place})`);
  await desktop.screenshot('window-import-conversation-en');

  // Up to the divider: the newest 300 lines, earlier ones offered.
  const divider = () =>
    desktop.eval(`(() => {
      const list = [...document.querySelectorAll('[data-testid="message-list"]')].find(e => e.getBoundingClientRect().height > 0);
      list.scrollTop = -list.scrollHeight;
      return list.querySelector('[data-testid="wa-divider"]')?.textContent ?? null })()`);
  assert.equal(await waitFor(divider, 'the divider'), 'From WhatsApp · 300');
  assert.equal(await desktop.eval(`[...document.querySelectorAll('[data-testid="wa-earlier"]')].some(e => e.getBoundingClientRect().height > 0)`), true);
  await desktop.screenshot('window-import-divider-en');
});
