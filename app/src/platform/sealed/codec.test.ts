// Strict byte codecs: base64url and UTF-8 refusals, big-endian integers, the random source.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { equalBytes, fromBase64Url, fromUtf8, i2osp, os2ip, randomBytes, toBase64Url } from './codec'
import { SealedError } from './errors'

const refused = (message: string) => (err: unknown) => err instanceof SealedError && err.code === 'bad_encoding' && err.message === message

describe('base64url', () => {
  test("encodes as Node does, for every remainder and across the encoder's chunks of 32768 characters", () => {
    for (const n of [...Array(12).keys(), 24575, 24576, 24577, 70001]) {
      const bytes = randomBytes(n)
      const text = toBase64Url(bytes)
      assert.equal(text, Buffer.from(bytes).toString('base64url'))
      assert.deepEqual(fromBase64Url(text, n), bytes)
    }
    assert.equal(toBase64Url(Uint8Array.of(0xfb, 0xff)), '-_8')
  })

  const CASES: [name: string, input: unknown, message: string, expected?: number][] = [
    ['b64-1 one char', 'Q', 'bad base64url'],
    ['b64-2 padding bits', 'QR', 'non-canonical base64url'],
    ['b64-3 padding bits, two bytes', 'QUJ', 'non-canonical base64url'],
    ['b64-4 padded', 'QQ==', 'bad base64url'],
    ['b64-5 standard alphabet', 'ab+/', 'bad base64url'],
    ['b64-6 space', 'QQ Q', 'bad base64url'],
    ['b64-7 non-ASCII', 'QQé', 'bad base64url'],
    ['b64-8 not a string', 42, 'bad base64url'],
    ['b64-9 wrong length', 'QQ', 'expected 2 bytes, got 1', 2],
  ]
  for (const [name, input, message, expected] of CASES) {
    test(name, () => assert.throws(() => fromBase64Url(input, expected), refused(message)))
  }

  test('"QQ" is the one byte 0x41', () => assert.deepEqual(fromBase64Url('QQ'), Uint8Array.of(0x41)))
})

describe('UTF-8', () => {
  test('decodes every length of sequence', () => {
    const text = 'a\u00e9\u20ac\u{1f600}\u0627'
    assert.equal(fromUtf8(new TextEncoder().encode(text)), text)
  })

  const BAD: [name: string, bytes: number[]][] = [
    ['utf-1 lone continuation', [0x80]],
    ['utf-2 overlong two bytes', [0xc0, 0x80]],
    ['utf-3 overlong three bytes', [0xe0, 0x80, 0x80]],
    ['utf-4 overlong four bytes', [0xf0, 0x80, 0x80, 0x80]],
    ['utf-5 surrogate', [0xed, 0xa0, 0x80]],
    ['utf-6 above U+10FFFF', [0xf4, 0x90, 0x80, 0x80]],
    ['utf-7 truncated', [0x41, 0xe2, 0x82]],
    ['utf-8 missing continuation', [0xe2, 0x41, 0x41]],
    ['utf-9 invalid lead', [0xf8, 0x80, 0x80, 0x80, 0x80]],
  ]
  for (const [name, bytes] of BAD) {
    test(name, () => assert.throws(() => fromUtf8(Uint8Array.from(bytes)), refused('bad UTF-8')))
  }
})

describe('integers and bytes', () => {
  test('i2osp and os2ip are inverse, big-endian, with leading zeros kept', () => {
    assert.deepEqual(i2osp(0x0102n, 4), Uint8Array.of(0, 0, 1, 2))
    assert.equal(os2ip(Uint8Array.of(0, 0, 1, 2)), 0x0102n)
    assert.equal(os2ip(new Uint8Array()), 0n)
  })

  test('every byte value and digit, at every length, agree with Node', () => {
    const every = Uint8Array.from({ length: 256 }, (_, i) => i)
    for (const bytes of [every, every.slice().reverse(), ...[1, 2, 3, 31, 32, 255, 256].map(randomBytes)]) {
      const value = os2ip(bytes)
      assert.equal(value, BigInt('0x0' + Buffer.from(bytes).toString('hex')))
      assert.deepEqual(i2osp(value, bytes.length), bytes)
    }
    assert.deepEqual(i2osp(0n, 3), new Uint8Array(3))
    assert.deepEqual(i2osp(0xfn, 2), Uint8Array.of(0, 0x0f))
    assert.deepEqual(i2osp(0xabcdefn, 3), Uint8Array.of(0xab, 0xcd, 0xef))
  })

  test('i2osp refuses what does not fit', () => {
    assert.throws(() => i2osp(256n, 1), refused('integer too large'))
    assert.throws(() => i2osp(-1n, 4), refused('integer too large'))
  })

  test('equalBytes needs equal length and content', () => {
    assert.equal(equalBytes(Uint8Array.of(1, 2), Uint8Array.of(1, 2)), true)
    assert.equal(equalBytes(Uint8Array.of(1, 2), Uint8Array.of(1, 3)), false)
    assert.equal(equalBytes(Uint8Array.of(1), Uint8Array.of(1, 0)), false)
  })

  test('without a random source, randomBytes says which polyfill is missing', () => {
    const saved = Object.getOwnPropertyDescriptor(globalThis, 'crypto')!
    Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true })
    try {
      assert.throws(
        () => randomBytes(4),
        (e: SealedError) => e.code === 'no_random' && /expo-crypto polyfill/.test(e.message),
      )
    } finally {
      Object.defineProperty(globalThis, 'crypto', saved)
    }
  })
})
