import assert from 'node:assert/strict'
import { test } from 'node:test'

import { decodeUtf8Plain, fromBase64, fromUtf8, toBase64, utf8 } from './bytes'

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

test('UTF-8 both ways, and the plain fallback decoder', () => {
  const text = 'a é ع 😀'
  assert.deepEqual(fromUtf8(utf8(text)), text)
  assert.equal(decodeUtf8Plain(utf8(text)), text)
  assert.equal(fromUtf8(new Uint8Array([0x61, 0xff, 0x62])), 'a\uFFFDb')
})
