import assert from 'node:assert/strict'
import { describe, test } from 'node:test'

import { concat, fromBase64Url, fromUtf8, i2osp, jsonBytes, parseJsonBytes, randomBytes, toBase64Url, utf8 } from './bytes'
import { NO_RANDOM_TEXT } from '@/shared/lib/coded-error'
import { LinkProtocolError } from './errors'

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex')
const fromHex = (text: string) => new Uint8Array(Buffer.from(text, 'hex'))

function throwsLink(fn: () => unknown, code: string, message: string) {
  assert.throws(fn, (e: unknown) => {
    assert.ok(e instanceof LinkProtocolError, `expected a LinkProtocolError, got ${String(e)}`)
    assert.equal(e.name, 'LinkProtocolError')
    assert.equal(e.code, code)
    assert.equal(e.message, message)
    return true
  })
}

describe('base64url', () => {
  test('encodes like the platform encoder for every remainder length', () => {
    for (let n = 0; n < 70; n++) {
      const bytes = randomBytes(n)
      const text = toBase64Url(bytes)
      assert.equal(text, Buffer.from(bytes).toString('base64url'), `length ${n}`)
      assert.deepEqual(fromBase64Url(text), bytes, `length ${n}`)
    }
    assert.equal(toBase64Url(fromHex('fbff')), '-_8')
  })

  const ROWS: [name: string, text: unknown, length: number | undefined, want: string | Uint8Array][] = [
    ['empty', '', undefined, new Uint8Array(0)],
    ['two chars, zero leftover bits', 'AA', undefined, Uint8Array.of(0)],
    ['three chars', '-_8', undefined, fromHex('fbff')],
    ['url-safe alphabet', 'Zm9vYmFy', undefined, utf8('foobar')],
    ['padding', 'AA==', undefined, 'bad base64url'],
    ['one padding char', 'AAA=', undefined, 'bad base64url'],
    ['standard alphabet plus', 'ab+c', undefined, 'bad base64url'],
    ['standard alphabet slash', 'ab/c', undefined, 'bad base64url'],
    ['space', 'ab c', undefined, 'bad base64url'],
    ['non-ascii', 'abcé', undefined, 'bad base64url'],
    ['length 4k+1', 'AAAAA', undefined, 'bad base64url'],
    ['not a string', 42, undefined, 'bad base64url'],
    ['leftover bits of two chars', 'AB', undefined, 'non-canonical base64url'],
    ['leftover bits of three chars', 'AAB', undefined, 'non-canonical base64url'],
    ['expected length', 'AAA', 2, new Uint8Array(2)],
    ['other length', 'AAA', 3, 'expected 3 bytes, got 2'],
  ]
  for (const [name, text, length, want] of ROWS) {
    test(`fromBase64Url: ${name}`, () => {
      if (typeof want === 'string') throwsLink(() => fromBase64Url(text, length), 'bad_message', want)
      else assert.deepEqual(fromBase64Url(text, length), want)
    })
  }
})

describe('UTF-8', () => {
  const ENCODE: [name: string, text: string, hex: string][] = [
    ['ascii', 'a$', '6124'],
    ['two bytes', '\u00e9', 'c3a9'],
    ['three bytes', '\u20ac', 'e282ac'],
    ['surrogate pair joined', '\u{1f600}', 'f09f9880'],
    ['lone high surrogate', '\ud800', 'efbfbd'],
    ['lone low surrogate then ascii', '\udc00a', 'efbfbd61'],
    ['high surrogate before a non-surrogate', '\ud83dx', 'efbfbd78'],
  ]
  for (const [name, text, want] of ENCODE) {
    test(`utf8: ${name}`, () => assert.equal(hex(utf8(text)), want))
  }

  test('round trips every boundary code point', () => {
    const text = String.fromCodePoint(0, 0x7f, 0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0xfffd, 0xffff, 0x10000, 0x10ffff)
    assert.equal(hex(utf8(text)), Buffer.from(text, 'utf8').toString('hex'))
    assert.equal(fromUtf8(utf8(text)), text)
  })

  const DECODE: [name: string, hex: string, want: string | null][] = [
    ['empty', '', ''],
    ['valid mix', '61c3a9e282acf09f9880', 'a\u00e9\u20ac\u{1f600}'],
    ['highest code point', 'f48fbfbf', '\u{10ffff}'],
    ['lone continuation byte', '80', null],
    ['lead C0 (overlong)', 'c0af', null],
    ['lead C1 (overlong)', 'c1bf', null],
    ['overlong three bytes', 'e080af', null],
    ['overlong four bytes', 'f08fbfbf', null],
    ['surrogate', 'eda080', null],
    ['above U+10FFFF', 'f4908080', null],
    ['lead F5', 'f5808080', null],
    ['lead FF', 'ff', null],
    ['missing continuation at the end', 'e282', null],
    ['ascii where a continuation belongs', 'e28261', null],
  ]
  for (const [name, input, want] of DECODE) {
    test(`fromUtf8: ${name}`, () => {
      if (want === null) throwsLink(() => fromUtf8(fromHex(input)), 'bad_message', 'bad UTF-8')
      else assert.equal(fromUtf8(fromHex(input)), want)
    })
  }

  test('decodes long texts', () => {
    const text = 'ab\u00e9\u{1f600}'.repeat(50_000)
    assert.equal(fromUtf8(utf8(text)), text)
  })
})

describe('JSON bytes', () => {
  test('round trips and keeps member order', () => {
    const bytes = jsonBytes({ v: 1, name: 'Zoë' })
    assert.equal(Buffer.from(bytes).toString('utf8'), '{"v":1,"name":"Zoë"}')
    assert.deepEqual(parseJsonBytes(bytes), { v: 1, name: 'Zoë' })
  })

  for (const [name, input] of [
    ['not JSON text', '7b'],
    ['trailing text', '7b7d78'],
    ['bad UTF-8 inside a string', '22ff22'],
    ['empty', ''],
  ] as const) {
    test(`parseJsonBytes refuses ${name}`, () => throwsLink(() => parseJsonBytes(fromHex(input)), 'bad_message', 'not JSON'))
  }
})

describe('numbers and joining', () => {
  test('i2osp writes big-endian and refuses what is not a uint32', () => {
    assert.equal(hex(i2osp(0x20, 2)), '0020')
    assert.equal(hex(i2osp(0xffffffff, 4)), 'ffffffff')
    assert.equal(hex(i2osp(258, 12)), '000000000000000000000102')
    for (const n of [-1, 1.5, 2 ** 32, Number.NaN]) {
      assert.throws(() => i2osp(n, 4), { name: 'RangeError', message: `not a uint32: ${n}` })
    }
    assert.throws(() => i2osp(256, 1), RangeError)
  })

  test('concat joins in order', () => {
    assert.equal(hex(concat(fromHex('01'), new Uint8Array(0), fromHex('0203'))), '010203')
  })
})

describe('randomBytes', () => {
  test('fills beyond one call of the platform source', () => {
    const bytes = randomBytes(70_000)
    assert.equal(bytes.length, 70_000)
    assert.ok(bytes.subarray(65_536).some((b) => b !== 0))
  })

  test('without a random source: no_random', () => {
    const saved = Object.getOwnPropertyDescriptor(globalThis, 'crypto')
    Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true })
    try {
      throwsLink(() => randomBytes(4), 'no_random', NO_RANDOM_TEXT)
    } finally {
      Object.defineProperty(globalThis, 'crypto', saved!)
    }
  })
})
