// The sealed storage of a user's texts: what reaches the page's storage, what opens again, and what is
// dropped as unreadable. Real Web Crypto; the page's storage and the keychain are maps.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { describe, test } from 'node:test'
import { MemoryDurableStore } from './durable-store'
import { MemoryStorage } from './local-store'
import { SEALED_MARK, SealedStorage, dataKeyName, importDataKey, offerDataKey, openText, sealText, type KeyHolder } from './sealed-storage'

const U = '7f0c2a9e-5b1d-4c3e-9a8f-0123456789ab'
const V = 'another-user'
const OUTBOX = `zelk.outbox.${U}`
const MSGS = `zelk.cache.msgs.${U}.chat-1`
const CHATS = `zelk.cache.chats.${U}`
const TEXT = 'سلام — the meeting moved to 9'

class Keychain implements KeyHolder {
  readonly items = new Map<string, string>()
  failGet: Error | null = null
  failSet: Error | null = null
  /** While set, reads wait for it. */
  gate: Promise<void> | null = null
  async get(key: string) {
    if (this.gate) await this.gate
    if (this.failGet) throw this.failGet
    return this.items.get(key) ?? null
  }
  async set(key: string, value: string) {
    if (this.failSet) throw this.failSet
    this.items.set(key, value)
  }
  async del(key: string) {
    this.items.delete(key)
  }
}

/** Every value of the page's storage, joined: what a look at the disk would find. */
function everything(base: MemoryStorage): string {
  const out: string[] = []
  for (let i = 0; i < base.length; i++) out.push(`${base.key(i)}=${base.getItem(base.key(i)!)}`)
  return out.join('\n')
}

async function opened(base: MemoryStorage, keychain: Keychain, user = U, dropped?: string[]) {
  const s = new SealedStorage(base, keychain, user, { onDropped: (k) => dropped?.push(k) })
  await s.ready
  return s
}

describe('sealed storage', () => {
  test('the data key is named within the keychain rule for any user id', () => {
    for (const id of [U, 'u', 'a/b c"d', 'ü'.repeat(300), '']) {
      assert.match(dataKeyName(id), /^zelk\.data\.[0-9a-f]{32}$/)
    }
    assert.notEqual(dataKeyName(U), dataKeyName(V))
    // The name a stored key was filed under never changes: the first 16 bytes of the id's SHA-256.
    assert.equal(dataKeyName(U), `zelk.data.${createHash('sha256').update(U).digest('hex').slice(0, 32)}`)
  })

  test('round trip: texts are sealed on disk, open again in the next session, other keys stay as they are', async () => {
    const base = new MemoryStorage()
    const keychain = new Keychain()
    const s = await opened(base, keychain)
    s.setItem(OUTBOX, JSON.stringify([{ clientId: 'c1', body: TEXT }]))
    s.setItem(MSGS, JSON.stringify([{ id: 'm1', seq: 1, body: TEXT }]))
    s.setItem('zelk.lang', 'en')
    assert.equal(JSON.parse(s.getItem(OUTBOX)!)[0].body, TEXT, 'a write reads back at once')
    await s.flush()
    assert.doesNotMatch(everything(base), /meeting|سلام/)
    assert.ok(base.getItem(OUTBOX)!.startsWith(SEALED_MARK))
    assert.equal(base.getItem('zelk.lang'), 'en')
    assert.deepEqual([...keychain.items.keys()], [dataKeyName(U)])

    const next = await opened(base, keychain)
    assert.equal(JSON.parse(next.getItem(MSGS)!)[0].body, TEXT)
    assert.equal(JSON.parse(next.getItem(OUTBOX)!)[0].body, TEXT)
    // Two seals of one text differ (a fresh IV each time).
    const key = await importDataKey(new Uint8Array(Buffer.from(keychain.items.get(dataKeyName(U))!, 'base64url')))
    assert.notEqual(await sealText(key, U, OUTBOX, TEXT), await sealText(key, U, OUTBOX, TEXT))
  })

  test('entries that do not open are dropped, never handed on', async () => {
    const keychain = new Keychain()
    const base = new MemoryStorage()
    const s = await opened(base, keychain)
    s.setItem(MSGS, JSON.stringify([{ id: 'm1', seq: 1, body: TEXT }]))
    await s.flush()
    const good = base.getItem(MSGS)!
    const raw = Buffer.from(good.slice(SEALED_MARK.length), 'base64url')
    raw[raw.length - 20]! ^= 1
    const cases: [string, string, string][] = [
      ['a flipped ciphertext bit', MSGS, SEALED_MARK + raw.toString('base64url')],
      ['an entry moved to another chat', `zelk.cache.msgs.${U}.chat-2`, good],
      ['an entry moved into the outbox', OUTBOX, good],
      ['garbage after the mark', CHATS, `${SEALED_MARK}%%%not base64`],
      ['a mark and nothing else', `zelk.uploads.${U}`, SEALED_MARK],
      ['text in the clear once a key exists', `zelk.sealed.${U}`, JSON.stringify({ c1: { key: 'k' } })],
    ]
    for (const [what, key, value] of cases) {
      const disk = new MemoryStorage()
      disk.setItem(key, value)
      const dropped: string[] = []
      const again = await opened(disk, keychain, U, dropped)
      assert.equal(again.getItem(key), null, what)
      assert.equal(disk.getItem(key), null, `${what}: removed from the page's storage`)
      assert.deepEqual(dropped, [key], what)
    }
  })

  test('another user, or another data key, opens nothing', async () => {
    const keychain = new Keychain()
    const base = new MemoryStorage()
    const s = await opened(base, keychain)
    s.setItem(OUTBOX, '[1]')
    await s.flush()
    const sealed = base.getItem(OUTBOX)!
    const key = await importDataKey(new Uint8Array(Buffer.from(keychain.items.get(dataKeyName(U))!, 'base64url')))
    assert.equal(await openText(key, U, OUTBOX, sealed), '[1]')
    assert.equal(await openText(key, V, OUTBOX, sealed), null, 'the same key under another user id')
    const other = await importDataKey(crypto.getRandomValues(new Uint8Array(32)))
    assert.equal(await openText(other, U, OUTBOX, sealed), null, 'another key')
    assert.equal(await openText(key, U, OUTBOX, await sealText(key, V, OUTBOX, '[1]')), null)

    // User V's storage over the same page storage: U's entries are not V's keys, so V neither reads
    // nor drops them.
    const v = await opened(base, keychain, V)
    assert.equal(v.getItem(OUTBOX), base.getItem(OUTBOX), "another user's key passes through as stored")
    assert.ok(base.getItem(OUTBOX)!.startsWith(SEALED_MARK))

    // A data key lost from the keychain: a new one is made and the old entries are dropped.
    keychain.items.clear()
    const fresh = await opened(base, keychain)
    assert.equal(fresh.getItem(OUTBOX), null)
    assert.equal(base.getItem(OUTBOX), null)
  })

  test('entries in the clear from before sealing are sealed once, when the data key is made', async () => {
    const base = new MemoryStorage()
    base.setItem(OUTBOX, JSON.stringify([{ clientId: 'c1', body: TEXT }]))
    base.setItem(CHATS, JSON.stringify([{ id: 'chat-1', lastMessage: { body: TEXT } }]))
    const keychain = new Keychain()
    const s = await opened(base, keychain)
    assert.equal(JSON.parse(s.getItem(OUTBOX)!)[0].body, TEXT, 'the queued message is kept')
    await s.flush()
    assert.doesNotMatch(everything(base), /meeting|سلام/)
    const next = await opened(base, keychain)
    assert.equal(JSON.parse(next.getItem(CHATS)!)[0].lastMessage.body, TEXT)
  })

  test('writes made while opening win over what was stored, and reach the disk sealed', async () => {
    const keychain = new Keychain()
    const base = new MemoryStorage()
    const first = await opened(base, keychain)
    first.setItem(OUTBOX, '["old"]')
    first.setItem(MSGS, '["old"]')
    await first.flush()

    let open!: () => void
    keychain.gate = new Promise((r) => (open = r))
    const s = new SealedStorage(base, keychain, U)
    assert.equal(s.getItem(OUTBOX), null, 'nothing is read before the key is known')
    s.setItem(OUTBOX, '["new"]')
    s.removeItem(MSGS)
    open()
    await s.flush()
    assert.equal(s.getItem(OUTBOX), '["new"]')
    assert.equal(s.getItem(MSGS), null)
    assert.equal(base.getItem(MSGS), null)
    keychain.gate = null
    assert.equal((await opened(base, keychain)).getItem(OUTBOX), '["new"]')
  })

  test('without a data key (keychain locked or refusing) nothing of the texts reaches the disk', async () => {
    for (const fail of ['get', 'set'] as const) {
      const keychain = new Keychain()
      const base = new MemoryStorage()
      if (fail === 'get') {
        const before = await opened(base, keychain)
        before.setItem(OUTBOX, '["kept"]')
        await before.flush()
        keychain.failGet = new Error('keychain: the collection is locked')
      } else {
        keychain.failSet = new Error('keychain: refused')
      }
      const stored = base.getItem(OUTBOX)
      const s = await opened(base, keychain)
      assert.equal(s.status, 'memory', fail)
      s.setItem(OUTBOX, JSON.stringify([TEXT]))
      s.setItem(MSGS, JSON.stringify([TEXT]))
      assert.equal(JSON.parse(s.getItem(MSGS)!)[0], TEXT, 'the session still reads what it wrote')
      await s.flush()
      assert.equal(base.getItem(OUTBOX), stored, `${fail}: the stored entry is left for a later session`)
      assert.equal(base.getItem(MSGS), null, fail)
    }
  })

  test('sign-out: a closed storage writes nothing more, and discarding removes the data key', async () => {
    const keychain = new Keychain()
    const base = new MemoryStorage()
    const s = await opened(base, keychain)
    s.setItem(OUTBOX, '["late"]')
    s.close()
    await s.flush()
    assert.equal(base.getItem(OUTBOX), null, 'a seal under way when closed is not written')
    assert.equal(s.getItem(OUTBOX), null)
    await s.discard()
    assert.equal(keychain.items.size, 0)
  })

  test('a full storage: queues and journals push the caches out; a cache that does not fit is left out', async () => {
    const keychain = new Keychain()
    const base = new MemoryStorage(2_000)
    const s = await opened(base, keychain)
    s.setItem(MSGS, JSON.stringify(['x'.repeat(600)]))
    await s.flush()
    assert.ok(base.getItem(MSGS))
    s.setItem(`zelk.cache.msgs.${U}.chat-2`, JSON.stringify(['y'.repeat(900)]))
    await s.flush()
    assert.equal(base.getItem(`zelk.cache.msgs.${U}.chat-2`), null, 'the second cache did not fit')
    s.setItem(OUTBOX, JSON.stringify(['z'.repeat(900)]))
    await s.flush()
    assert.ok(base.getItem(OUTBOX)?.startsWith(SEALED_MARK), 'the outbox is stored')
    assert.equal(base.getItem(MSGS), null, 'the cache gave way')
    assert.ok(s.getItem(MSGS), 'the session keeps showing it')
  })
})

describe('the outbox in the durable store', () => {
  const keyOf = (keychain: Keychain) => importDataKey(new Uint8Array(Buffer.from(keychain.items.get(dataKeyName(U))!, 'base64url')))

  async function withDurable(base: MemoryStorage, keychain: Keychain, durable: MemoryDurableStore) {
    const s = new SealedStorage(base, keychain, U, { durable })
    await s.ready
    return s
  }

  test('a durable write settles with the sealed value in the durable store, and opens in the next session', async () => {
    const base = new MemoryStorage()
    const keychain = new Keychain()
    const durable = new MemoryDurableStore()
    const s1 = await withDurable(base, keychain, durable)
    await s1.writeDurably(OUTBOX, JSON.stringify([{ body: TEXT }]))
    assert.ok(durable.map.get(OUTBOX)?.startsWith(SEALED_MARK), 'on disk when the write settles')
    assert.doesNotMatch(durable.map.get(OUTBOX)!, /meeting/)
    assert.equal(base.getItem(OUTBOX), null, 'not in the page storage')
    s1.setItem(OUTBOX, '[]')
    s1.removeItem(OUTBOX)
    await s1.writeDurably(OUTBOX, JSON.stringify([{ body: 'last' }]))

    const s2 = await withDurable(base, keychain, durable)
    assert.deepEqual(JSON.parse(s2.getItem(OUTBOX)!), [{ body: 'last' }], 'the latest write wins')
  })

  test('an outbox in the page storage from an earlier page moves over once; the old copy goes only after', async () => {
    const base = new MemoryStorage()
    const keychain = new Keychain()
    const earlier = await opened(base, keychain)
    earlier.setItem(OUTBOX, TEXT)
    await earlier.flush()
    assert.ok(base.getItem(OUTBOX)?.startsWith(SEALED_MARK))

    const broken = new MemoryDurableStore()
    broken.failure = new Error('disk full')
    const s1 = await withDurable(base, keychain, broken)
    assert.equal(s1.getItem(OUTBOX), TEXT)
    await s1.flush()
    assert.ok(base.getItem(OUTBOX), 'a move that failed keeps the old copy')

    const durable = new MemoryDurableStore()
    const s2 = await withDurable(base, keychain, durable)
    assert.equal(s2.getItem(OUTBOX), TEXT)
    await s2.flush()
    assert.equal(base.getItem(OUTBOX), null)
    assert.equal(await openText(await keyOf(keychain), U, OUTBOX, durable.map.get(OUTBOX)!), TEXT)
  })

  test('a durable write that fails rejects; discarding removes the entry', async () => {
    const base = new MemoryStorage()
    const keychain = new Keychain()
    const durable = new MemoryDurableStore()
    const s = await withDurable(base, keychain, durable)
    durable.failure = new Error('disk full')
    await assert.rejects(s.writeDurably(OUTBOX, TEXT), /disk full/)
    durable.failure = null
    await s.writeDurably(OUTBOX, TEXT)
    await s.discard()
    assert.equal(durable.map.size, 0)
  })
})

describe('opening at start-up', () => {
  test('the caches can be read while the durable store is still opening', async () => {
    const base = new MemoryStorage()
    const keychain = new Keychain()
    const first = await opened(base, keychain)
    first.setItem(CHATS, JSON.stringify([{ id: 'c1', title: TEXT }]))
    await first.flush()
    // A durable store that has not answered yet (its database still opening).
    let answer: (value: string | null) => void = () => {}
    const durable = new MemoryDurableStore()
    durable.get = () => new Promise((resolve) => (answer = resolve))
    const s = new SealedStorage(base, keychain, U, { durable })
    let ready = false
    void s.ready.then(() => (ready = true))
    await s.cachesReady
    assert.equal(JSON.parse(s.getItem(CHATS)!)[0].title, TEXT)
    assert.equal(ready, false, 'the outbox is not open yet')
    answer(null)
    await s.ready
  })

  test("the data key the page's first script read is used once, for its own user only", async () => {
    const base = new MemoryStorage()
    const keychain = new Keychain()
    const first = await opened(base, keychain)
    first.setItem(CHATS, JSON.stringify([{ id: 'c1', title: TEXT }]))
    await first.flush()
    const raw = new Uint8Array(Buffer.from(keychain.items.get(dataKeyName(U))!, 'base64url'))
    let asked = 0
    const counting: KeyHolder = {
      ...keychain,
      get: (key) => (asked++, keychain.get(key)),
      set: (k, v) => keychain.set(k, v),
      del: (k) => keychain.del(k),
    }

    // Offered for another user: not taken, and the keychain is asked.
    offerDataKey(V, importDataKey(raw))
    const other = new SealedStorage(base, counting, U)
    await other.ready
    assert.equal(asked, 1)
    // Offered for this user: the storage opens with it without asking the keychain.
    offerDataKey(U, importDataKey(raw))
    const s = new SealedStorage(base, counting, U)
    await s.ready
    assert.equal(asked, 1)
    assert.equal(JSON.parse(s.getItem(CHATS)!)[0].title, TEXT)
    // Taken once: the next storage asks the keychain again.
    await new SealedStorage(base, counting, U).ready
    assert.equal(asked, 2)
    // A first script that found no key offers none: the keychain is asked.
    offerDataKey(U, Promise.resolve(null))
    await new SealedStorage(base, counting, U).ready
    assert.equal(asked, 3)
  })
})
