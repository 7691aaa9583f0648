import assert from 'node:assert/strict'
import { describe, test } from 'node:test'

import { decodeUtf8Plain, decodeUtf8Strict, encodeUtf8Plain, fromBase64, fromUtf8, toBase64, utf8 } from './bytes'
import { fromUtf8 as linkFromUtf8, utf8 as linkUtf8 } from '@/features/link/bytes'
import { fromUtf8 as sealedFromUtf8, utf8 as sealedUtf8 } from '@/platform/sealed/codec'

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex')

test('base64 round trip with padding, across the chunk boundary', () => {
  const cases: [bytes: Uint8Array, want?: string][] = [
    [new Uint8Array([]), ''],
    [new Uint8Array([0xff]), '/w=='],
    [new Uint8Array([0xfb, 0xff]), '+/8='],
    [utf8('hello'), 'aGVsbG8='],
    [Uint8Array.from({ length: 100_000 }, (_, i) => (i * 7) & 0xff)],
  ]
  for (const [bytes, want] of cases) {
    const text = toBase64(bytes)
    if (want !== undefined) assert.equal(text, want)
    assert.equal(text, Buffer.from(bytes).toString('base64'))
    assert.deepEqual(fromBase64(text), bytes)
  }
  assert.throws(() => fromBase64('%%%'))
})

describe('UTF-8 encoding', () => {
  // Every module writes a lone surrogate the same way: U+FFFD, so the bytes are well-formed UTF-8.
  const ROWS: [name: string, text: string, hex: string][] = [
    ['ascii', 'a$', '6124'],
    ['two, three and four bytes', '\u00e9\u20ac\u{1f600}', 'c3a9e282acf09f9880'],
    ['lone high surrogate', '\ud800', 'efbfbd'],
    ['lone high surrogate at the end', 'a\udbff', '61efbfbd'],
    ['lone low surrogate then ascii', '\udc00a', 'efbfbd61'],
    ['high surrogate before a non-surrogate', '\ud83dx', 'efbfbd78'],
    ['two high surrogates, then a pair', '\ud83d\ud83d\ude00', 'efbfbdf09f9880'],
    ['low before high is two lone halves', '\ude00\ud83d', 'efbfbdefbfbd'],
  ]
  for (const [name, text, want] of ROWS) {
    test(name, () => {
      for (const encode of [utf8, encodeUtf8Plain, linkUtf8, sealedUtf8]) assert.equal(hex(encode(text)), want)
      assert.equal(hex(new TextEncoder().encode(text)), want)
      // What is written is read back by both strict decoders.
      const back = text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd')
      assert.equal(linkFromUtf8(utf8(text)), back)
      assert.equal(sealedFromUtf8(utf8(text)), back)
    })
  }

  test('the plain encoder agrees with the platform on every boundary code point', () => {
    const text = String.fromCodePoint(0, 0x7f, 0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0xfffd, 0xffff, 0x10000, 0x10ffff)
    assert.equal(hex(encodeUtf8Plain(text)), hex(new TextEncoder().encode(text)))
  })
})

describe('UTF-8 decoding', () => {
  // Byte strings biased towards lead and continuation bytes, so most hit a boundary of some rule.
  function* samples(count: number): Generator<Uint8Array> {
    let seed = 0x2545f491
    const next = () => {
      seed ^= seed << 13
      seed ^= seed >>> 17
      seed ^= seed << 5
      return seed >>> 0
    }
    const INTERESTING = [
      0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff,
    ]
    for (let n = 0; n < count; n++) {
      const bytes = new Uint8Array(next() % 12)
      for (let i = 0; i < bytes.length; i++) bytes[i] = next() % 3 === 0 ? next() & 0xff : INTERESTING[next() % INTERESTING.length]!
      yield bytes
    }
  }

  test('agrees with the platform decoder, replacing and refusing alike', () => {
    const lenient = new TextDecoder('utf-8', { ignoreBOM: true })
    const fatal = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true })
    for (const bytes of samples(20_000)) {
      const want = lenient.decode(bytes)
      assert.equal(decodeUtf8Plain(bytes), want, hex(bytes))
      let strict: string | null
      try {
        strict = fatal.decode(bytes)
      } catch {
        strict = null
      }
      assert.equal(decodeUtf8Strict(bytes), strict, hex(bytes))
    }
  })

  test('keeps a leading byte-order mark and decodes long texts', () => {
    assert.equal(fromUtf8(Uint8Array.of(0xef, 0xbb, 0xbf, 0x61)), '\ufeffa')
    assert.equal(decodeUtf8Plain(Uint8Array.of(0xef, 0xbb, 0xbf, 0x61)), '\ufeffa')
    const text = 'ab\u00e9\u{1f600}'.repeat(50_000)
    assert.equal(decodeUtf8Strict(utf8(text)), text)
    assert.equal(fromUtf8(Uint8Array.of(0x61, 0xff, 0x62)), 'a\ufffdb')
  })
})
