// The keychain read started before the first render: answered once, to the same key only, and never
// handed out after the entry was written or deleted.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { forgetReadAhead, startReadAhead, takeReadAhead } from './read-ahead'

describe('read ahead', () => {
  test('answers the first take of its key only; later takes read afresh', async () => {
    let reads = 0
    startReadAhead('k', async () => `v${++reads}`)
    assert.equal(takeReadAhead('other'), null)
    assert.equal(await takeReadAhead('k'), 'v1')
    assert.equal(takeReadAhead('k'), null)
    assert.equal(reads, 1)
  })

  test('a write or deletion of the key drops it; of another key keeps it', async () => {
    startReadAhead('k', async () => 'old')
    forgetReadAhead('other')
    assert.equal(await takeReadAhead('k'), 'old')
    startReadAhead('k', async () => 'old')
    forgetReadAhead('k')
    assert.equal(takeReadAhead('k'), null)
  })

  test('a failed read reaches its taker, and is no unhandled rejection while it waits', async () => {
    const unhandled: unknown[] = []
    const onUnhandled = (reason: unknown) => unhandled.push(reason)
    process.on('unhandledRejection', onUnhandled)
    try {
      startReadAhead('k', async () => {
        throw new Error('locked')
      })
      // A turn of the event loop: node reports unhandled rejections before it comes round.
      await new Promise((resolve) => setImmediate(resolve))
      assert.deepEqual(unhandled, [])
      await assert.rejects(takeReadAhead('k')!, /locked/)
    } finally {
      process.off('unhandledRejection', onUnhandled)
    }
  })
})
