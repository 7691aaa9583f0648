// Reading a chat export as the import screen does (`readExport`, with whatever it does on or off the
// page's thread), bundled on its own for tests/e2e/bench-import-work.mjs to run inside the desktop
// window's script engine. Files that no export should make costly:
//   invalid-utf8   5 MB of bytes that are no UTF-8 at all;
//   long-lines     a text export of five messages of one 10 MB line each (50 MB, under the 64 MiB limit);
//   million-lines  1,000,000 short chat lines (29 MB);
//   nul-export     an export written as UTF-16 (every other byte a NUL), 1.8 MB;
//   lying-zip      a zip whose chat entry declares 1,000 bytes and inflates to 64 MiB;
//   export-zip     an ordinary export of 50 MB, zipped (what most imports read);
//   idle           no file: the page does nothing for 3 s, which gives the gaps that the machine's
//                  load makes by itself.
// `__prepare(kind)` builds the file (before memory is measured); `__importWork(all)` starts the reading
// (with `all`, then the import of every message into an empty chat, as pressing Import does it, with a
// device that keeps nothing and answers in tasks of their own, as the shell does) and sets `__importResult`
// to JSON: the milliseconds it took, the longest gap between the runs of a 20 ms timer meanwhile (how
// long the page could not answer), and what came of it.
import { zipSync } from 'fflate'
import { makeExport } from './export-text'
import { readExport } from '@/features/import/import-model'
import { ImportedHistory, type HistoryDevice } from '@/features/import/imported-history'

type Kind = 'invalid-utf8' | 'long-lines' | 'million-lines' | 'nul-export' | 'lying-zip' | 'export-zip' | 'idle'
const g = globalThis as {
  __idle?: boolean
  __prepare?: (kind: Kind) => number
  __importWork?: (all: boolean) => void
  __importResult?: string | null
  __settle?: () => void
  __settled?: boolean
  __file?: Blob
}

/** The zip with the uncompressed size of its first directory entry changed. */
function declaring(bytes: Uint8Array, size: number): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  for (let at = bytes.length - 22; at >= 0; at--) {
    if (view.getUint32(at, true) !== 0x06054b50) continue
    view.setUint32(view.getUint32(at + 16, true) + 24, size, true)
    return bytes
  }
  throw new Error('no end record')
}

/** The text as UTF-16LE bytes. */
function utf16(text: string): Uint8Array {
  const out = new Uint8Array(text.length * 2)
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    out[2 * i] = c & 0xff
    out[2 * i + 1] = c >> 8
  }
  return out
}

g.__prepare = (kind) => {
  g.__idle = kind === 'idle'
  if (kind === 'idle') {
    g.__file = new Blob([])
  } else if (kind === 'invalid-utf8') {
    // Lead bytes and stray continuation bytes, never a whole sequence.
    const bytes = new Uint8Array(5 * 1024 * 1024)
    for (let i = 0; i < bytes.length; i++) bytes[i] = i % 3 === 0 ? 0xff : i % 3 === 1 ? 0xc3 : 0x80 + (i % 64)
    g.__file = new Blob([bytes])
  } else if (kind === 'long-lines') {
    const line = 'x'.repeat(10 * 1024 * 1024)
    const text = Array.from({ length: 5 }, (_, i) => `31/12/2023, 21:0${i} - Ali: ${line}`).join('\n')
    g.__file = new Blob([text])
  } else if (kind === 'million-lines') {
    const parts: string[] = []
    for (let i = 0; i < 1_000_000; i++) parts.push(`1/2/24, 10:${String(i % 60).padStart(2, '0')} - A: ${i % 10}\n`)
    g.__file = new Blob([parts.join('')])
  } else if (kind === 'nul-export') {
    g.__file = new Blob([utf16(`\ufeff${makeExport(900 * 1024).text}`) as BlobPart])
  } else if (kind === 'export-zip') {
    const text = new TextEncoder().encode(makeExport(50 * 1024 * 1024).text)
    g.__file = new Blob([zipSync({ 'WhatsApp Chat with Ali.txt': [text, { level: 6 }] }) as BlobPart])
  } else {
    const text = new Uint8Array(64 * 1024 * 1024).fill(0x61)
    g.__file = new Blob([declaring(zipSync({ '_chat.txt': [text, { level: 9 }] }), 1000) as BlobPart])
  }
  return g.__file.size
}

/**
 * Waits until the page has been quiet for a second (no gap of its 20 ms timer over 40 ms), so that
 * the program's own start is not measured, at most 15 s; then sets `__settled`.
 */
g.__settle = () => {
  g.__settled = false
  const started = performance.now()
  let last = started
  let quietSince = last
  const beat = () => {
    const now = performance.now()
    if (now - last > 40) quietSince = now
    last = now
    // A machine too busy for a quiet second is measured after 15 s.
    if (now - quietSince >= 1000 || now - started >= 15_000) g.__settled = true
    else setTimeout(beat, 20)
  }
  setTimeout(beat, 20)
}

/** The preview's message count, whichever form `readExport` answers in. */
type Read =
  | { read: { preview: { count: number }; source(): Parameters<ImportedHistory['import']>[1] } }
  | { read: { preview: { count: number }; messages(): Promise<unknown> } }
  | { parsed: { messages: unknown[] } }
  | { problem: string }

/**
 * A device with no stored line that keeps nothing and takes every line, answering in a task of its own
 * as the shell's answers come (those waiting answered together), so that only the page's own work counts.
 */
function nowhereDevice(): HistoryDevice {
  const waiting: ((stored: boolean) => void)[] = []
  const answers = new MessageChannel()
  answers.port1.onmessage = () => {
    for (const answer of waiting.splice(0)) answer(true)
  }
  return {
    record: () =>
      new Promise((resolve) => {
        if (waiting.push(resolve) === 1) answers.port2.postMessage(null)
      }),
    history: () => Promise.resolve([]),
  }
}

g.__importWork = (all) => {
  g.__importResult = null
  let last = performance.now()
  let longest = 0
  let running = true
  const beat = () => {
    const now = performance.now()
    longest = Math.max(longest, now - last)
    last = now
    if (running) setTimeout(beat, 20)
  }
  setTimeout(beat, 20)
  const started = performance.now()
  void (async () => {
    let outcome: string
    try {
      if (g.__idle) {
        await new Promise((resolve) => setTimeout(resolve, 3000))
        throw new Error('idle')
      }
      const got = (await readExport({ uri: 'bench', name: 'bench.txt', file: g.__file! })) as Read
      if ('problem' in got) outcome = `refused: ${got.problem}`
      else if ('parsed' in got) outcome = `${got.parsed.messages.length} messages`
      else {
        outcome = `${got.read.preview.count} messages`
        if (all && 'source' in got.read)
          outcome += `, ${(await new ImportedHistory(nowhereDevice()).import('bench', got.read.source(), null)).added} stored`
        else if (all)
          outcome += `, ${(await new ImportedHistory(nowhereDevice()).import('bench', (await got.read.messages()) as never, null)).added} stored`
      }
    } catch (err) {
      outcome = g.__idle ? 'idle for 3 s' : `failed: ${String(err)}`
    }
    const ms = performance.now() - started
    running = false
    // The gap that the last stretch of work made.
    await new Promise((resolve) => setTimeout(resolve, 20))
    longest = Math.max(longest, performance.now() - last)
    g.__importResult = JSON.stringify({ ms: Math.round(ms), longest: Math.round(longest), outcome })
  })()
}
