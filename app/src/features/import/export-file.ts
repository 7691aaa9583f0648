// Reading a picked export: a plain text file, or the zip file that WhatsApp writes (the chat text with or
// without its media). Sizes are checked before anything large is read: a text file by its length, a zip
// by its directory (read from the file's end), whose chat entry alone is then read and inflated. A zip
// with gigabytes of media costs only its directory and its chat text.
import { Inflate } from 'fflate'
import { nextSlice, type Slicer } from './slices'

/** The largest chat text accepted: a text file, or a text entry of a zip, uncompressed. */
export const MAX_CHAT_TEXT_BYTES = 64 * 1024 * 1024

export type ExportFileReason = 'too_big' | 'no_chat_in_zip' | 'unreadable'

export class ExportFileProblem extends Error {
  constructor(readonly reason: ExportFileReason) {
    super(`export file: ${reason}`)
    this.name = 'ExportFileProblem'
  }
}

/** A picked document as the picker hands it over. */
export interface PickedDocument {
  uri: string
  name?: string | null
  /** The browser's file object, when there is one. */
  file?: Blob | null
}

/**
 * The picked document's bytes as a blob: the browser's file object when there is one, else what its
 * address answers. Nothing of the content is read here.
 */
export async function pickedBytes(doc: PickedDocument, fetchUri: typeof fetch = fetch): Promise<Blob> {
  if (doc.file) return doc.file
  const res = await fetchUri(doc.uri)
  if (!res.ok) throw new ExportFileProblem('unreadable')
  return res.blob()
}

/** Bytes that are read a range at a time: a picked file, or bytes already in memory. */
interface Source {
  size: number
  read(start: number, end: number): Promise<Uint8Array>
}

function sourceOf(bytes: Blob | Uint8Array): Source {
  if (bytes instanceof Uint8Array) return { size: bytes.length, read: async (start, end) => bytes.subarray(start, end) }
  return { size: bytes.size, read: async (start, end) => new Uint8Array(await bytes.slice(start, end).arrayBuffer()) }
}

/** Bytes decoded at most this many at a time: a larger call holds the page's thread too long. */
const DECODE_STEP = 256 * 1024

/** Where a run of UTF-8 bytes can be cut: before a sequence that its end leaves incomplete. */
function cutAt(bytes: Uint8Array, end: number): number {
  for (let back = 1; back <= 3 && end - back >= 0; back++) {
    const b = bytes[end - back]!
    if ((b & 0xc0) === 0x80) continue
    const length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1
    return length > back ? end - back : end
  }
  return end
}

/**
 * Bytes decoded a piece at a time (invalid bytes become U+FFFD, a leading BOM is dropped). Each piece
 * is cut where a UTF-8 sequence ends and decoded whole, which is far quicker than a streaming decode.
 */
async function* decodePieces(chunks: AsyncIterable<Uint8Array>, slicer: Slicer): AsyncGenerator<string> {
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true })
  let held: Uint8Array | null = null
  let first = true
  const text = (bytes: Uint8Array) => {
    const out = decoder.decode(bytes)
    if (!first) return out
    first = false
    return out.charCodeAt(0) === 0xfeff ? out.slice(1) : out
  }
  for await (const chunk of chunks) {
    let bytes = chunk
    if (held) {
      bytes = new Uint8Array(held.length + chunk.length)
      bytes.set(held)
      bytes.set(chunk, held.length)
      held = null
    }
    for (let at = 0; at < bytes.length;) {
      const end = Math.min(bytes.length, at + DECODE_STEP)
      const cut = cutAt(bytes, end)
      if (cut <= at) {
        // Only the start of a sequence is left: it waits for the next chunk.
        held = bytes.slice(at)
        break
      }
      yield text(bytes.subarray(at, cut))
      await slicer.maybePause()
      at = cut
    }
  }
  if (held) yield text(held)
}

/** A file's bytes read this many at a time. */
const READ_STEP = 1024 * 1024

async function* chunks(source: Source, start: number, end: number): AsyncGenerator<Uint8Array> {
  for (let at = start; at < end; at += READ_STEP) yield await source.read(at, Math.min(end, at + READ_STEP))
}

// ---- zip ----

const LOCAL_SIG = 0x04034b50
const CENTRAL_SIG = 0x02014b50
const END_SIG = 0x06054b50
const END64_LOCATOR_SIG = 0x07064b50
const END64_SIG = 0x06064b50
/** The end record (22 bytes) and the longest comment (65,535 bytes). */
const MAX_END_SEARCH = 22 + 0xffff
/** A directory larger than this is no export's. */
const MAX_DIRECTORY_BYTES = 64 * 1024 * 1024

interface ZipEntry {
  name: string
  method: number
  compressedSize: number
  size: number
  localOffset: number
}

const u16 = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8)
const u32 = (b: Uint8Array, at: number) => (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0
const u64 = (b: Uint8Array, at: number) => u32(b, at) + u32(b, at + 4) * 2 ** 32

function nameOf(bytes: Uint8Array, utf8Flag: boolean): string {
  if (!utf8Flag) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
    } catch {
      return String.fromCharCode(...bytes)
    }
  }
  return new TextDecoder('utf-8').decode(bytes)
}

/** The entries of a zip's central directory, read from the end of the file. */
async function zipDirectory(source: Source): Promise<ZipEntry[]> {
  const size = source.size
  const tailStart = Math.max(0, size - MAX_END_SEARCH)
  const tail = await source.read(tailStart, size)
  let e = tail.length - 22
  while (e >= 0 && u32(tail, e) !== END_SIG) e--
  if (e < 0) throw new ExportFileProblem('unreadable')
  let count = u16(tail, e + 10)
  let dirSize = u32(tail, e + 12)
  let dirOffset = u32(tail, e + 16)
  const endAt = tailStart + e
  if (endAt >= 20) {
    const locator = await source.read(endAt - 20, endAt)
    if (u32(locator, 0) === END64_LOCATOR_SIG) {
      const at = u64(locator, 8)
      const end64 = at + 56 <= size ? await source.read(at, at + 56) : null
      if (!end64 || u32(end64, 0) !== END64_SIG) throw new ExportFileProblem('unreadable')
      count = u64(end64, 32)
      dirSize = u64(end64, 40)
      dirOffset = u64(end64, 48)
    }
  }
  if (dirSize > MAX_DIRECTORY_BYTES || dirOffset + dirSize > size) throw new ExportFileProblem('unreadable')
  const dir = await source.read(dirOffset, dirOffset + dirSize)
  const entries: ZipEntry[] = []
  let at = 0
  for (let i = 0; i < count; i++) {
    if (at + 46 > dir.length || u32(dir, at) !== CENTRAL_SIG) throw new ExportFileProblem('unreadable')
    const flags = u16(dir, at + 8)
    const method = u16(dir, at + 10)
    let compressedSize = u32(dir, at + 20)
    let entrySize = u32(dir, at + 24)
    const nameLength = u16(dir, at + 28)
    const extraLength = u16(dir, at + 30)
    const commentLength = u16(dir, at + 32)
    let localOffset = u32(dir, at + 42)
    const nameStart = at + 46
    const extraStart = nameStart + nameLength
    const next = extraStart + extraLength + commentLength
    if (next > dir.length) throw new ExportFileProblem('unreadable')
    // Sizes and offsets that do not fit 32 bits are in the zip64 extra field, in this order.
    for (let x = extraStart; x + 4 <= extraStart + extraLength;) {
      const id = u16(dir, x)
      const length = u16(dir, x + 2)
      if (id === 0x0001) {
        let f = x + 4
        if (entrySize === 0xffffffff && f + 8 <= x + 4 + length) {
          entrySize = u64(dir, f)
          f += 8
        }
        if (compressedSize === 0xffffffff && f + 8 <= x + 4 + length) {
          compressedSize = u64(dir, f)
          f += 8
        }
        if (localOffset === 0xffffffff && f + 8 <= x + 4 + length) localOffset = u64(dir, f)
      }
      x += 4 + length
    }
    const name = nameOf(dir.subarray(nameStart, extraStart), (flags & 0x800) !== 0)
    entries.push({ name, method, compressedSize, size: entrySize, localOffset })
    at = next
  }
  return entries
}

const CHAT_NAMES = ['whatsapp', 'واتساب', 'واتسئاپ']

/** The chat entry of a zip's text entries: "_chat.txt" anywhere, else a top-level WhatsApp file, else the largest. */
function chatEntry(entries: ZipEntry[]): ZipEntry {
  const base = (name: string) => name.slice(name.lastIndexOf('/') + 1).toLowerCase()
  const chat = entries.find((e) => base(e.name) === '_chat.txt')
  if (chat) return chat
  const named = entries.find((e) => !e.name.includes('/') && CHAT_NAMES.some((n) => e.name.toLowerCase().includes(n)))
  if (named) return named
  return entries.reduce((a, b) => (b.size > a.size ? b : a))
}

/**
 * Compressed bytes read at a time, and given to the inflater at a time. Deflate makes at most about
 * 1,032 bytes of one, so one step of the inflater makes at most about 1 MiB (a few tens of
 * milliseconds of the page's thread), and an entry that inflates far beyond the size its directory
 * declares is found after its first kilobytes, however much it would make. What the steps make is
 * handed on once there is a good piece of it.
 */
const INFLATE_READ = 16 * 1024
const INFLATE_PUSH = 1024
const INFLATED_PIECE = 256 * 1024

/** An entry's uncompressed bytes in pieces; more bytes than its directory says is a broken zip. */
async function* entryChunks(source: Source, entry: ZipEntry): AsyncGenerator<Uint8Array> {
  const header = await source.read(entry.localOffset, entry.localOffset + 30)
  if (header.length < 30 || u32(header, 0) !== LOCAL_SIG) throw new ExportFileProblem('unreadable')
  const start = entry.localOffset + 30 + u16(header, 26) + u16(header, 28)
  const end = start + entry.compressedSize
  if (end > source.size) throw new ExportFileProblem('unreadable')
  if (entry.method === 0) {
    if (entry.compressedSize !== entry.size) throw new ExportFileProblem('unreadable')
    yield* chunks(source, start, end)
    return
  }
  if (entry.method !== 8) throw new ExportFileProblem('unreadable')
  let out: Uint8Array[] = []
  let held = 0
  let total = 0
  let ended = false
  const inflate = new Inflate((chunk, final) => {
    total += chunk.length
    held += chunk.length
    out.push(chunk)
    if (final) ended = true
  })
  for (let at = start; at < end; at += INFLATE_READ) {
    const to = Math.min(end, at + INFLATE_READ)
    const read = await source.read(at, to)
    for (let p = 0; p < read.length; p += INFLATE_PUSH) {
      const last = to === end && p + INFLATE_PUSH >= read.length
      try {
        inflate.push(read.subarray(p, p + INFLATE_PUSH), last)
      } catch {
        throw new ExportFileProblem('unreadable')
      }
      if (total > entry.size) throw new ExportFileProblem('unreadable')
      if (held >= INFLATED_PIECE || last) {
        for (const piece of out) yield piece
        out = []
        held = 0
      }
    }
  }
  if (!ended || total !== entry.size) throw new ExportFileProblem('unreadable')
}

const isZip = (head: Uint8Array) => head.length >= 4 && u32(head, 0) === LOCAL_SIG

/**
 * The chat text of a picked export, in pieces of a few megabytes. A text file over 64 MiB is too big;
 * a zip's chat entry is chosen among its ".txt" entries outside "__MACOSX/", skipping those over
 * 64 MiB uncompressed. Long work gives the page's event loop a turn every few milliseconds.
 */
export async function* chatTextPieces(bytes: Blob | Uint8Array, slicer: Slicer = nextSlice()): AsyncGenerator<string> {
  const source = sourceOf(bytes)
  const head = await source.read(0, 4)
  if (!isZip(head)) {
    if (source.size > MAX_CHAT_TEXT_BYTES) throw new ExportFileProblem('too_big')
    yield* decodePieces(chunks(source, 0, source.size), slicer)
    return
  }
  const entries = await zipDirectory(source)
  let skipped = false
  const texts = entries.filter((e) => {
    if (!e.name.toLowerCase().endsWith('.txt') || e.name.startsWith('__MACOSX/')) return false
    if (e.size > MAX_CHAT_TEXT_BYTES) {
      skipped = true
      return false
    }
    return true
  })
  if (texts.length === 0) throw new ExportFileProblem(skipped ? 'too_big' : 'no_chat_in_zip')
  yield* decodePieces(entryChunks(source, chatEntry(texts)), slicer)
}

/** The whole chat text of a picked export (see `chatTextPieces`). */
export async function chatTextOf(bytes: Blob | Uint8Array, slicer: Slicer = nextSlice()): Promise<string> {
  let text = ''
  for await (const piece of chatTextPieces(bytes, slicer)) text += piece
  return text
}
