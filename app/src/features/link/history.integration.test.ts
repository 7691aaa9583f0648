import assert from 'node:assert/strict'
import { describe, test } from 'node:test'

import { concat, fromBase64Url, randomBytes, toBase64Url, utf8 } from './bytes'
import { LinkProtocolError } from './errors'
import {
  HISTORY_CHUNK_BYTES as MIB,
  HistoryOpener,
  SEALED_CHUNK_BYTES,
  parseManifest,
  sealHistory,
  type HistoryManifest,
  type SealedChunk,
} from './history'
import { oracleKey, oracleOpen } from '../../../test/support/openssl-oracle'

const LINK = 'link-id-0001'
const TK = randomBytes(32)

/** A source that yields `data` in pieces of `piece` bytes. */
async function* pieces(data: Uint8Array, piece: number): AsyncGenerator<Uint8Array> {
  for (let at = 0; at < data.length; at += piece) yield data.subarray(at, at + piece)
}

async function sealAll(data: Uint8Array, piece = 300_000, transferKey = TK, linkId = LINK) {
  let manifest: HistoryManifest | undefined
  const chunks: SealedChunk[] = []
  for await (const chunk of sealHistory(transferKey, linkId, pieces(data, piece), (m) => (manifest = m))) {
    assert.equal(manifest, undefined, 'the manifest comes after the last chunk')
    chunks.push(chunk)
  }
  assert.ok(manifest)
  return { chunks, manifest }
}

function fails(fn: () => unknown, code: string, message: string) {
  assert.throws(fn, (e: unknown) => {
    assert.ok(e instanceof LinkProtocolError, String(e))
    assert.deepEqual([e.code, e.message], [code, message])
    return true
  })
}

describe('sealHistory', () => {
  const SIZES: [name: string, bytes: number, piece: number, chunkSizes: number[]][] = [
    ['empty', 0, 1, [0]],
    ['one byte short of a chunk', MIB - 1, 300_000, [MIB - 1]],
    ['exactly one chunk: an empty last chunk follows', MIB, 300_000, [MIB, 0]],
    ['one piece filling several chunks', 2 * MIB + 1, 3 * MIB, [MIB, MIB, 1]],
    ['small pieces', 2 * MIB + 5, 4096, [MIB, MIB, 5]],
  ]
  for (const [name, size, piece, chunkSizes] of SIZES) {
    test(name, async () => {
      const data = randomBytes(size)
      const { chunks, manifest } = await sealAll(data, piece)
      assert.deepEqual(
        { ...manifest, prefix: fromBase64Url(manifest.prefix).length },
        { v: 1, chunks: chunkSizes.length, bytes: size, prefix: 19 },
      )
      assert.deepEqual(
        chunks.map((c) => c.index),
        chunkSizes.map((_, i) => i),
      )
      assert.deepEqual(
        chunks.map((c) => c.sealed.length),
        chunkSizes.map((n) => n + 16),
      )
      // Opened independently: nonce = prefix, big-endian index, last flag; aad = link id.
      const key = oracleKey(TK, LINK, 'history')
      const prefix = fromBase64Url(manifest.prefix)
      const plain = chunks.map(({ index, sealed }) => {
        const last = index === chunks.length - 1
        const nonce = concat(prefix, Uint8Array.of(0, 0, 0, index, last ? 1 : 0))
        const opened = oracleOpen(key, nonce, utf8(LINK), sealed)
        assert.ok(opened, `chunk ${index} opens independently`)
        return opened
      })
      assert.deepEqual(concat(...plain), data)
    })
  }

  test('yields each chunk before reading further than that chunk needs', async () => {
    let pulled = 0
    async function* counted() {
      for (let i = 0; i < 6; i++) {
        pulled++
        yield new Uint8Array(MIB / 2)
      }
    }
    const seen: number[] = []
    for await (const chunk of sealHistory(TK, LINK, counted(), () => {})) {
      if (chunk.index < 3) seen.push(pulled)
    }
    assert.deepEqual(seen, [2, 4, 6])
  })

  test('every history has its own nonce prefix', async () => {
    const a = await sealAll(new Uint8Array(10))
    const b = await sealAll(new Uint8Array(10))
    assert.notEqual(a.manifest.prefix, b.manifest.prefix)
  })
})

describe('HistoryOpener', () => {
  let fixture: Promise<{ data: Uint8Array; chunks: Uint8Array[]; manifest: HistoryManifest; other: Uint8Array[] }>
  /** A history of three full chunks and a short last one, and a second history of the same link. */
  const history = () =>
    (fixture ??= (async () => {
      const data = randomBytes(3 * MIB + 1000)
      const { chunks, manifest } = await sealAll(data, 700_000)
      const other = (await sealAll(randomBytes(3 * MIB + 1000))).chunks.map((c) => c.sealed)
      return { data, chunks: chunks.map((c) => c.sealed), manifest, other }
    })())

  test('opens the chunks in order and finishes', async () => {
    const { data, chunks, manifest } = await history()
    const opener = new HistoryOpener(TK, LINK, parseManifest(JSON.parse(JSON.stringify(manifest))))
    const plain = chunks.map((sealed, i) => {
      assert.equal(opener.done, false)
      return opener.open(i, sealed)
    })
    assert.equal(opener.done, true)
    opener.finish()
    assert.deepEqual(concat(...plain), data)
  })

  type Step = [index: number, sealed: (c: Uint8Array[], other: Uint8Array[]) => Uint8Array]
  const good = (i: number): Step => [i, (c) => c[i]!]
  const ROWS: [name: string, steps: Step[], code: string, message: string, manifest?: Partial<HistoryManifest>][] = [
    ['reordered: chunk 1 first', [good(1)], 'out_of_order', 'expected chunk 0, got 1'],
    ['swapped: chunk 1 given as 0', [[0, (c) => c[1]!]], 'open_failed', 'chunk 0 does not open'],
    ['dropped: chunk 2 given as 1', [good(0), [1, (c) => c[2]!]], 'open_failed', 'chunk 1 does not open'],
    ['dropped: chunk 2 opened after 0', [good(0), good(2)], 'out_of_order', 'expected chunk 1, got 2'],
    ['repeated chunk', [good(0), good(0)], 'out_of_order', 'expected chunk 1, got 0'],
    ['truncated chunk', [[0, (c) => c[0]!.subarray(0, MIB)]], 'open_failed', 'chunk 0 does not open'],
    ['chunk of another history', [good(0), [1, (_, o) => o[1]!]], 'open_failed', 'chunk 1 does not open'],
    ['chunk too large', [[0, () => new Uint8Array(SEALED_CHUNK_BYTES + 1)]], 'bad_message', 'chunk too large'],
    ['shorter than a tag', [[0, () => new Uint8Array(5)]], 'open_failed', 'chunk 0 does not open'],
    ['opened after done', [good(0), good(1), good(2), good(3), good(3)], 'out_of_order', 'expected chunk 4, got 3'],
    [
      'manifest one chunk short: its last chunk has the wrong flag',
      [good(0), good(1), good(2)],
      'open_failed',
      'chunk 2 does not open',
      { chunks: 3 },
    ],
    [
      'manifest one chunk long: the real last chunk is refused',
      [good(0), good(1), good(2), good(3)],
      'open_failed',
      'chunk 3 does not open',
      { chunks: 5 },
    ],
    ['prefix of another history', [good(0)], 'open_failed', 'chunk 0 does not open', { prefix: toBase64Url(randomBytes(19)) }],
  ]
  for (const [name, steps, code, message, change] of ROWS) {
    test(name, async () => {
      const { chunks, manifest, other } = await history()
      const opener = new HistoryOpener(TK, LINK, { ...manifest, ...change })
      const last = steps.length - 1
      steps.slice(0, last).forEach(([i, pick]) => opener.open(i, pick(chunks, other)))
      const [i, pick] = steps[last]!
      fails(() => opener.open(i, pick(chunks, other)), code, message)
    })
  }

  test('another transfer key or link id opens nothing', async () => {
    const { chunks, manifest } = await history()
    for (const opener of [new HistoryOpener(randomBytes(32), LINK, manifest), new HistoryOpener(TK, 'link-id-0002', manifest)]) {
      fails(() => opener.open(0, chunks[0]!), 'open_failed', 'chunk 0 does not open')
    }
  })

  test('a chunk that did not open can be given again', async () => {
    const { chunks, manifest } = await history()
    const opener = new HistoryOpener(TK, LINK, manifest)
    assert.throws(() => opener.open(0, chunks[1]!))
    assert.equal(opener.open(0, chunks[0]!).length, MIB)
  })

  test('a stream cut short is reported by finish', async () => {
    const { chunks, manifest } = await history()
    const opener = new HistoryOpener(TK, LINK, manifest)
    opener.open(0, chunks[0]!)
    opener.open(1, chunks[1]!)
    fails(() => opener.finish(), 'truncated', 'history ended after 2 of 4 chunks')
    fails(() => new HistoryOpener(TK, LINK, { ...manifest, chunks: 5 }).finish(), 'truncated', 'history ended after 0 of 5 chunks')
  })
})

describe('manifests', () => {
  const PREFIX = toBase64Url(new Uint8Array(19))
  const good = { v: 1, chunks: 2, bytes: 10, prefix: PREFIX }
  const PARSE: [name: string, value: unknown, want: HistoryManifest | null][] = [
    ['as sent', good, good],
    ['version as a string becomes a number', { ...good, v: '1' }, good],
    ['extra members ignored', { ...good, note: 'x' }, good],
    ['null', null, null],
    ['a string', 'manifest', null],
    ['prefix missing', { ...good, prefix: undefined }, null],
    ['prefix a number', { ...good, prefix: 19 }, null],
    ['chunks as text', { ...good, chunks: '2' }, null],
    ['chunks fractional', { ...good, chunks: 1.5 }, null],
    ['bytes missing', { ...good, bytes: undefined }, null],
  ]
  for (const [name, value, want] of PARSE) {
    test(`parseManifest: ${name}`, () => {
      if (want) assert.deepEqual(parseManifest(value), want)
      else fails(() => parseManifest(value), 'bad_message', 'bad history manifest')
    })
  }

  const OPEN: [name: string, manifest: HistoryManifest, code: string, message: string][] = [
    ['version 2', { ...good, v: 2 }, 'unsupported_version', 'history version 2'],
    ['no version', parseManifest({ ...good, v: undefined }), 'unsupported_version', 'history version NaN'],
    ['no chunks', { ...good, chunks: 0 }, 'bad_message', 'bad chunk count'],
    ['negative chunks', { ...good, chunks: -1 }, 'bad_message', 'bad chunk count'],
    ['20-byte prefix', { ...good, prefix: toBase64Url(new Uint8Array(20)) }, 'bad_message', 'expected 19 bytes, got 20'],
    ['padded prefix', { ...good, prefix: PREFIX + '=' }, 'bad_message', 'bad base64url'],
  ]
  for (const [name, manifest, code, message] of OPEN) {
    test(`HistoryOpener refuses a manifest: ${name}`, () => fails(() => new HistoryOpener(TK, LINK, manifest), code, message))
  }
})
