// Reading picked exports: text files and zips built here with fflate, their size limits checked
// before the content is read, the chat entry chosen among a zip's text files, broken zips refused.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { zipSync, type Zippable } from 'fflate'
import { chatTextOf, chatTextPieces, ExportFileProblem, MAX_CHAT_TEXT_BYTES, pickedBytes, type ExportFileReason } from './export-file'

const enc = (s: string) => new TextEncoder().encode(s)
const zip = (files: Zippable) => zipSync(files, { level: 6 })

/** A blob that counts the bytes read from it (below `below`, when given). */
class CountingBlob extends Blob {
  read = 0
  constructor(
    parts: BlobPart[],
    private readonly below = Infinity,
  ) {
    super(parts)
  }
  override slice(start = 0, end = this.size, type?: string): Blob {
    const part = super.slice(start, end, type)
    this.read += Math.max(0, Math.min(end, this.below) - start)
    return part
  }
}

/** A blob of `size` bytes whose content is never there: reading more than its head fails the test. */
function hugeText(size: number): Blob {
  return {
    size,
    slice(start = 0, end = size) {
      assert.ok(end <= 4 && start === 0, `read ${start}..${end} of a file too big to read`)
      return new Blob([enc('31/1')])
    },
  } as unknown as Blob
}

async function problem(run: Promise<unknown>): Promise<ExportFileReason> {
  try {
    await run
  } catch (err) {
    assert.ok(err instanceof ExportFileProblem, `an ExportFileProblem, got ${String(err)}`)
    return err.reason
  }
  assert.fail('no problem was found')
}

/** The zip with the uncompressed size of an entry in its directory changed. */
function declaredSize(bytes: Uint8Array, name: string, size: number): Uint8Array<ArrayBuffer> {
  const out = bytes.slice()
  const view = new DataView(out.buffer)
  for (let at = 0; at + 46 < out.length; at++) {
    if (view.getUint32(at, true) !== 0x02014b50) continue
    const length = view.getUint16(at + 28, true)
    if (new TextDecoder().decode(out.subarray(at + 46, at + 46 + length)) !== name) continue
    view.setUint32(at + 24, size, true)
    return out
  }
  throw new Error(`no entry ${name}`)
}

/** Numbered chat lines adding up to at least `bytes` bytes. */
function numberedLines(bytes: number): string {
  const parts: string[] = []
  let n = 0
  for (let size = 0; size < bytes; n++) {
    const line = `31/12/2023, 21:05 - Ali: line ${n}\n`
    parts.push(line)
    size += line.length
  }
  return parts.join('')
}

describe('text files', () => {
  test('decoded as UTF-8: a leading BOM dropped, invalid bytes replaced', async () => {
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...enc('a: '), 0xff, ...enc(' علي')])
    assert.equal(await chatTextOf(bytes), 'a: \ufffd علي')
  })

  test('long texts are decoded in pieces cut between characters, a BOM inside kept', async () => {
    const text = `${'a'.repeat(3)}${'علي 🙂 '.repeat(90_000)}\ufeffend`
    assert.equal(await chatTextOf(enc(text)), text)
    // A zip's chat text arrives in the inflater's own pieces.
    assert.equal(await chatTextOf(zip({ '_chat.txt': enc(`\ufeff${text}`) })), text)
  })

  test('over 64 MiB: too big, judged by the size before anything but the first bytes is read', async () => {
    assert.equal(await problem(chatTextOf(hugeText(70 * 1024 * 1024))), 'too_big')
    assert.equal(await problem(chatTextOf(hugeText(MAX_CHAT_TEXT_BYTES + 1))), 'too_big')
  })

  test('a text file of exactly 64 MiB is read', async () => {
    const blob = {
      size: MAX_CHAT_TEXT_BYTES,
      slice: (start = 0, end = 0) => new Blob([new Uint8Array(end - start).fill(0x61)]),
    } as unknown as Blob
    const pieces = chatTextPieces(blob)
    const first = await pieces.next()
    assert.equal(first.value, 'a'.repeat(256 * 1024))
    await pieces.return(undefined)
  })
})

describe('zip files', () => {
  const CHAT = '31/12/2023, 21:05 - Ali: hi'

  test('the chat entry: _chat.txt at any depth first, then a top-level WhatsApp file, else the largest', async () => {
    const cases: [string, Zippable, string][] = [
      ['nested-_chat', { 'WhatsApp Chat.txt': enc('whatsapp'), folder: { '_CHAT.TXT': enc('chat') } }, 'chat'],
      ['whatsapp-named', { 'notes.txt': enc('a much longer note than the chat'), 'WhatsApp Chat with Ali.txt': enc('wa') }, 'wa'],
      ['arabic-named', { 'a.txt': enc('longer text here'), 'محادثة واتساب مع علي.txt': enc('ar') }, 'ar'],
      [
        'nested-whatsapp-is-not-top-level',
        { 'x/WhatsApp Chat.txt': enc('nested'), 'big.TXT': enc('the largest of them') },
        'the largest of them',
      ],
      ['media-and-macos-left-out', { '__MACOSX/_chat.txt': enc('mac'), 'IMG-001.jpg': new Uint8Array(5000), 'chat.txt': enc(CHAT) }, CHAT],
    ]
    for (const [name, files, want] of cases) assert.equal(await chatTextOf(zip(files)), want, name)
  })

  test('no text entry: no chat in the zip; only text entries over 64 MiB: too big', async () => {
    assert.equal(await problem(chatTextOf(zip({ '__MACOSX/x.txt': enc('x'), 'IMG-001.jpg': new Uint8Array(10) }))), 'no_chat_in_zip')
    // Sizes are judged by the zip's directory, before anything is inflated.
    const big = declaredSize(zip({ '_chat.txt': enc(CHAT) }), '_chat.txt', MAX_CHAT_TEXT_BYTES + 1)
    assert.equal(await problem(chatTextOf(big)), 'too_big')
    // A small chat beside a big one is read.
    const beside = declaredSize(zip({ 'a/_chat.txt': enc('big'), 'b.txt': enc(CHAT) }), 'a/_chat.txt', MAX_CHAT_TEXT_BYTES + 1)
    assert.equal(await chatTextOf(beside), CHAT)
  })

  test('broken zips are unreadable', async () => {
    const good = zip({ '_chat.txt': enc(numberedLines(20_000)) })
    const corrupt = good.slice()
    // Bytes of the deflated chat text itself.
    for (let i = 60; i < 200; i++) corrupt[i] = 0xff
    const cases: [string, Uint8Array][] = [
      ['cut', good.slice(0, good.length - 30)],
      ['corrupt-data', corrupt],
      ['no-directory', new Uint8Array([0x50, 0x4b, 0x03, 0x04, ...new Uint8Array(40)])],
      // An entry that inflates beyond the size its directory declares.
      ['longer-than-declared', declaredSize(zip({ '_chat.txt': enc('x'.repeat(1000)) }), '_chat.txt', 10)],
    ]
    for (const [name, bytes] of cases) assert.equal(await problem(chatTextOf(bytes)), 'unreadable', name)
  })

  test('an entry that inflates far beyond its declared size is refused after its first few kilobytes', async () => {
    // 48 MiB of one byte deflate to about 48 KB; the directory says 20 bytes. Media after it keep the
    // directory's read away from the chat's bytes.
    const chat = new Uint8Array(48 * 1024 * 1024).fill(0x61)
    const zipped = zipSync({ '_chat.txt': [chat, { level: 9 }], 'VID-001.mp4': [new Uint8Array(256 * 1024), { level: 0 }] })
    const bomb = declaredSize(zipped, '_chat.txt', 20)
    const chatBytes = zipped.length - 256 * 1024
    const blob = new CountingBlob([bomb], chatBytes)
    assert.equal(await problem(chatTextOf(blob)), 'unreadable')
    assert.ok(blob.read < 20 * 1024, `read ${blob.read} of the chat's ${chatBytes} bytes before the lie was found`)
  })

  test('a zip with large media: only its directory and its chat text are read', async () => {
    const media = new Uint8Array(24 * 1024 * 1024)
    for (let i = 0; i < media.length; i += 4096) media[i] = i & 0xff
    const bytes = zipSync({ 'VID-001.mp4': [media, { level: 0 }], 'WhatsApp Chat with Ali.txt': enc(CHAT) })
    const blob = new CountingBlob([bytes])
    assert.equal(await chatTextOf(blob), CHAT)
    assert.ok(blob.read < 200_000, `read ${blob.read} bytes of ${bytes.length}`)
  })
})

describe('pickedBytes', () => {
  test('the file object when there is one, else what its address answers', async () => {
    const file = new Blob([enc(CHAT_LINE)])
    const noFetch = (() => assert.fail('nothing is fetched')) as unknown as typeof fetch
    assert.equal(await pickedBytes({ uri: 'blob:x', file }, noFetch), file)
    const fetched = await pickedBytes({ uri: 'file:///tmp/x.txt' }, (async () => new Response(enc(CHAT_LINE))) as typeof fetch)
    assert.equal(await fetched.text(), CHAT_LINE)
    const failed = pickedBytes({ uri: 'file:///gone' }, (async () => new Response('', { status: 404 })) as typeof fetch)
    assert.equal(await problem(failed), 'unreadable')
  })
})

const CHAT_LINE = '31/12/2023, 21:05 - Ali: hi'
