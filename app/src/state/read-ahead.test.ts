// The keychain read started before the first render: answered once, to the same key only, and never
// handed out after the entry was written or deleted.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { forgetEarlyRead, startEarlyRead, takeEarlyRead } from './read-ahead'

describe('early read', () => {
  test('answers the first take of its key only; later takes read afresh', async () => {
    let reads = 0
    startEarlyRead('k', async () => `v${++reads}`)
    assert.equal(takeEarlyRead('other'), null)
    assert.equal(await takeEarlyRead('k'), 'v1')
    assert.equal(takeEarlyRead('k'), null)
    assert.equal(reads, 1)
  })

  test('a write or deletion of the key drops it; of another key keeps it', async () => {
    startEarlyRead('k', async () => 'old')
    forgetEarlyRead('other')
    assert.equal(await takeEarlyRead('k'), 'old')
    startEarlyRead('k', async () => 'old')
    forgetEarlyRead('k')
    assert.equal(takeEarlyRead('k'), null)
  })

  test('a failed read reaches its taker, and is no unhandled rejection while it waits', async () => {
    const unhandled: unknown[] = []
    const onUnhandled = (reason: unknown) => unhandled.push(reason)
    process.on('unhandledRejection', onUnhandled)
    try {
      startEarlyRead('k', async () => {
        throw new Error('locked')
      })
      // A turn of the event loop: node reports unhandled rejections before it comes round.
      await new Promise((resolve) => setImmediate(resolve))
      assert.deepEqual(unhandled, [])
      await assert.rejects(takeEarlyRead('k')!, /locked/)
    } finally {
      process.off('unhandledRejection', onUnhandled)
    }
  })
})
