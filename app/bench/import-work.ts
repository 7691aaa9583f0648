// Reading a chat export as the import screen does (the chat text in pieces, parsed in slices that give
// the event loop back), bundled on its own for tests/e2e/bench-import-work.mjs to run inside the desktop
// window's script engine. Two files that no export should make costly:
//   long-lines  a text export of five messages of one 10 MB line each (50 MB, under the 64 MiB limit);
//   lying-zip   a zip whose chat entry declares 1,000 bytes and inflates to 64 MiB;
//   export-zip  an ordinary export of 50 MB, zipped (what most imports read).
// `__prepare(kind)` builds the file (before memory is measured); `__importWork()` starts the reading
// and sets `__importResult` to JSON: the milliseconds it took, the longest the event loop waited for a
// turn meanwhile (a timer that asks again and again), and what came of it.
import { zipSync } from 'fflate'
import { makeExport } from './export-text'
import { chatTextPieces } from '@/features/import/export-file'
import { parseWhatsAppExportSliced } from '@/features/import/parse'

type Kind = 'long-lines' | 'lying-zip' | 'export-zip'
const g = globalThis as {
  __prepare?: (kind: Kind) => number
  __importWork?: () => void
  __importResult?: string | null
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

g.__prepare = (kind) => {
  if (kind === 'long-lines') {
    const line = 'x'.repeat(10 * 1024 * 1024)
    const text = Array.from({ length: 5 }, (_, i) => `31/12/2023, 21:0${i} - Ali: ${line}`).join('\n')
    g.__file = new Blob([text])
  } else if (kind === 'export-zip') {
    const text = new TextEncoder().encode(makeExport(50 * 1024 * 1024).text)
    g.__file = new Blob([zipSync({ 'WhatsApp Chat with Ali.txt': [text, { level: 6 }] }) as BlobPart])
  } else {
    const text = new Uint8Array(64 * 1024 * 1024).fill(0x61)
    g.__file = new Blob([declaring(zipSync({ '_chat.txt': [text, { level: 9 }] }), 1000) as BlobPart])
  }
  return g.__file.size
}

g.__importWork = () => {
  g.__importResult = null
  let last = performance.now()
  let longest = 0
  let running = true
  const beat = () => {
    const now = performance.now()
    longest = Math.max(longest, now - last)
    last = now
    if (running) setTimeout(beat, 0)
  }
  setTimeout(beat, 0)
  const started = performance.now()
  void (async () => {
    let outcome: string
    try {
      const parsed = await parseWhatsAppExportSliced(chatTextPieces(g.__file!))
      const lengths = parsed.messages.length <= 5 ? ` of ${parsed.messages.map((m) => m.text.length).join(', ')} characters` : ''
      outcome = `${parsed.messages.length} messages${lengths}`
    } catch (err) {
      outcome = `refused: ${(err as { reason?: string }).reason ?? String(err)}`
    }
    const ms = performance.now() - started
    running = false
    // The wait that the last stretch of work made.
    await new Promise((resolve) => setTimeout(resolve, 0))
    longest = Math.max(longest, performance.now() - last)
    g.__importResult = JSON.stringify({ ms: Math.round(ms), longest: Math.round(longest), outcome })
  })()
}
