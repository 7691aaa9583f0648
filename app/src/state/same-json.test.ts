import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { sameJson } from './same-json'

const msg = (over: Record<string, unknown> = {}) => ({
  id: 'm1',
  seq: 1,
  body: 'hi',
  meta: { pack: 'p', sticker: 's' },
  attachment: { fileId: 'f', expired: false },
  editedAt: null,
  ...over,
})

describe('sameJson', () => {
  test('equal and unequal values', () => {
    const cases: [unknown, unknown, boolean][] = [
      [[msg(), msg({ id: 'm2' })], [msg(), msg({ id: 'm2' })], true],
      [msg(), msg({ body: 'hi!' }), false],
      [msg(), msg({ editedAt: '2026-01-01T00:00:00Z' }), false],
      // A file that expired changes only a nested flag.
      [msg(), msg({ attachment: { fileId: 'f', expired: true } }), false],
      [msg(), msg({ meta: { pack: 'p', sticker: 't' } }), false],
      [msg(), msg({ extra: 1 }), false],
      [msg({ extra: 1 }), msg(), false],
      [msg({ extra: undefined }), msg(), true],
      [[msg()], [msg(), msg()], false],
      [[], {}, false],
      [{ a: null }, { a: {} }, false],
      [{ a: 0 }, { a: '0' }, false],
      [undefined, [], false],
    ]
    for (const [a, b, same] of cases) {
      assert.equal(sameJson(a, b), same, `${JSON.stringify(a)} vs ${JSON.stringify(b)}`)
      assert.equal(sameJson(b, a), same, `${JSON.stringify(b)} vs ${JSON.stringify(a)}`)
    }
  })
})
