// The outbox's rules with a scripted sender and a fake clock: back-off, client ids, the order of
// sending per chat, what a failure does, and what survives a reload.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { MemoryStorage, localJsonStore, type JsonStore } from '@/shared/lib/local-store'
import { FILE_LOST, backoffMs, newClientId, restoredItems, uploadKeysToKeep, type OutboxItem, type SendResult } from './items'
import { MAX_TRIES, Outbox } from './outbox'
import type { SendRoute } from '@/platform/mls/types'
import { waitFor } from '../../../../tests/support/wait.mjs'

describe('backoffMs and newClientId', () => {
  const BACKOFF: [number, number][] = [
    [0, 1000],
    [1, 1000],
    [2, 2000],
    [3, 4000],
    [6, 32000],
    [7, 60000],
    [20, 60000],
  ]
  for (const [tries, ms] of BACKOFF) test(`backoffMs(${tries}) = ${ms}`, () => assert.equal(backoffMs(tries), ms))

  test("newClientId: time in base 36, '-', at most 8 digits of the fraction", () => {
    assert.equal(newClientId(0, 0.5), '0-i')
    assert.equal(newClientId(1700000000000, 0.123456789), 'loyw3v28-4fzzzxjy')
    const ids = new Set(Array.from({ length: 1000 }, () => newClientId(5)))
    assert.equal(ids.size, 1000, 'the crypto random source gives distinct ids')
    for (const id of ids) assert.match(id, /^5-[0-9a-z]{1,8}$/)
  })
})

type Script = (item: OutboxItem) => SendResult<string> | Promise<SendResult<string>>

function memoryStore(initial: unknown = null): JsonStore<OutboxItem[]> & { saved: OutboxItem[][] } {
  let value = initial
  const saved: OutboxItem[][] = []
  return {
    saved,
    load: async () => value as OutboxItem[] | null,
    save: async (items) => {
      saved.push(items)
      value = JSON.parse(JSON.stringify(items))
    },
  }
}

function rig(script: Script, initial?: unknown) {
  let now = 1000
  const calls: string[] = []
  const sent: string[] = []
  const store = memoryStore(initial)
  const outbox = new Outbox<string>({
    store,
    now: () => now,
    sender: async (item) => {
      calls.push(item.clientId)
      return script(item)
    },
    onSent: (item) => sent.push(item.clientId),
  })
  return { outbox, calls, sent, store, tick: (ms: number) => (now += ms), now: () => now }
}

const ok: SendResult<string> = { ok: true, value: 'm' }
const retry: SendResult<string> = { ok: false, retry: true, error: 'network' }
const fail: SendResult<string> = { ok: false, retry: false, error: 'forbidden' }

describe('flush', () => {
  test('a retried item holds back its own chat until due or woken; other chats go on', async () => {
    const results = new Map<string, SendResult<string>[]>([['a1', [retry, ok]]])
    const r = rig((item) => results.get(item.clientId)?.shift() ?? ok)
    await r.outbox.add({ clientId: 'a1', chatId: 'A' })
    await r.outbox.add({ clientId: 'a2', chatId: 'A' })
    await r.outbox.add({ clientId: 'b1', chatId: 'B' })
    await r.outbox.flush()
    assert.deepEqual(r.calls, ['a1', 'b1'], 'a2 waits behind a1, b1 does not')
    const a1 = r.outbox.list().find((i) => i.clientId === 'a1')!
    assert.deepEqual([a1.tries, a1.nextAt], [1, 1000 + 1000])
    assert.equal(r.outbox.nextDue(), 2000)

    await r.outbox.flush()
    assert.deepEqual(r.calls, ['a1', 'b1'], 'nothing is due before nextAt')
    r.tick(999)
    await r.outbox.flush()
    assert.equal(r.calls.length, 2)
    await r.outbox.wake()
    assert.deepEqual(r.calls, ['a1', 'b1', 'a1', 'a2'], 'wake makes it due; its chat follows in order')
    assert.deepEqual(r.sent, ['b1', 'a1', 'a2'])
    assert.deepEqual(r.outbox.list(), [])
    assert.equal(r.outbox.nextDue(), null)
  })

  test('a failure that is not retried marks the item and the next goes in the same flush', async () => {
    const r = rig((item) => (item.clientId === 'a1' ? fail : ok))
    await r.outbox.init()
    r.outbox.add({ clientId: 'a1', chatId: 'A' })
    await r.outbox.add({ clientId: 'a2', chatId: 'A' })
    await r.outbox.flush()
    assert.deepEqual(r.calls, ['a1', 'a2'])
    assert.deepEqual(
      r.outbox.list().map((i) => [i.clientId, i.failed]),
      [['a1', 'forbidden']],
    )
    assert.equal(r.outbox.nextDue(), null, 'a failed item is never due')
    assert.equal(r.outbox.retry('a1'), true)
    await r.outbox.flush()
    assert.deepEqual(r.calls, ['a1', 'a2', 'a1'])
  })

  test('a thrown error counts as a retryable failure with its message', async () => {
    const r = rig(() => {
      throw new TypeError('fetch failed')
    })
    await r.outbox.add({ clientId: 'x', chatId: 'A' })
    await r.outbox.flush()
    const [item] = r.outbox.list()
    assert.equal(item!.tries, 1)
    assert.equal(item!.failed, undefined)
  })

  test(`after ${MAX_TRIES} retryable failures in a row an item fails with its last error`, async () => {
    const r = rig(() => retry)
    await r.outbox.add({ clientId: 'x', chatId: 'A' })
    await r.outbox.flush()
    for (let i = 1; i < MAX_TRIES; i++) {
      r.tick(60000)
      await r.outbox.flush()
    }
    const [item] = r.outbox.list()
    assert.equal(item!.failed, 'network')
    assert.equal(r.calls.length, MAX_TRIES)
    r.outbox.retry('x')
    assert.equal(r.outbox.list()[0]!.tries, 0, 'retry starts the count again')
  })

  test("a refusal that was no try keeps the item's count and its chat's order, with growing waits", async () => {
    const waiting: SendResult<string> = { ok: false, retry: true, error: 'not_ready', waiting: true }
    let ready = false
    const r = rig(() => (ready ? ok : waiting))
    await r.outbox.add({ clientId: 'a1', chatId: 'A' })
    await r.outbox.add({ clientId: 'a2', chatId: 'A' })
    await r.outbox.flush()
    const waits: number[] = []
    for (let i = 0; i < MAX_TRIES + 5; i++) {
      const [head] = r.outbox.list()
      waits.push(head!.nextAt - r.now())
      r.tick(head!.nextAt - r.now())
      await r.outbox.flush()
    }
    assert.deepEqual(
      r.outbox.list().map((i) => [i.clientId, i.tries, i.failed]),
      [
        ['a1', 0, undefined],
        ['a2', 0, undefined],
      ],
    )
    assert.deepEqual(waits.slice(0, 8), [1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000])
    assert.ok(
      r.calls.every((id) => id === 'a1'),
      'a2 never overtakes a1',
    )
    ready = true
    await r.outbox.wake()
    assert.deepEqual(r.sent, ['a1', 'a2'])
  })

  test('chats send side by side: a send that hangs holds only its own chat, one item at a time per chat', async () => {
    const gates = new Map<string, (r: SendResult<string>) => void>()
    const r = rig((item) => (item.chatId === 'A' ? new Promise((resolve) => gates.set(item.clientId, resolve)) : ok))
    await r.outbox.add({ clientId: 'a1', chatId: 'A' })
    await r.outbox.add({ clientId: 'a2', chatId: 'A' })
    await r.outbox.add({ clientId: 'b1', chatId: 'B' })
    await r.outbox.add({ clientId: 'b2', chatId: 'B' })
    await waitFor(() => r.sent.length === 2, 'the other chat sent while A hangs')
    assert.deepEqual(r.sent, ['b1', 'b2'])
    assert.deepEqual(r.calls, ['a1', 'b1', 'b2'], 'a2 is not sent beside a1')
    void r.outbox.flush()
    void r.outbox.wake()
    assert.deepEqual(r.calls, ['a1', 'b1', 'b2'], 'a flush during a send does not start a second send of its chat')
    gates.get('a1')!(ok)
    await waitFor(() => gates.has('a2'), 'a2 sent once a1 settled')
    gates.get('a2')!(ok)
    await r.outbox.flush()
    assert.deepEqual(r.sent, ['b1', 'b2', 'a1', 'a2'])
    assert.deepEqual(r.outbox.list(), [])
  })

  test('an item dropped during its send is not brought back; one added meanwhile is kept', async () => {
    let release!: (r: SendResult<string>) => void
    const r = rig((item) => (item.clientId === 'a' ? new Promise((resolve) => (release = resolve)) : ok))
    await r.outbox.add({ clientId: 'a', chatId: 'A' })
    const running = r.outbox.flush()
    r.outbox.drop('a')
    await r.outbox.add({ clientId: 'c', chatId: 'A', body: 'later' })
    release(retry)
    await running
    await r.outbox.flush()
    assert.deepEqual(r.calls, ['a', 'c'])
    assert.deepEqual(r.outbox.list(), [], 'a stays dropped, c was sent')
  })

  test('items of chats that a chat-list refresh no longer lists fail with not_ready', async () => {
    const r = rig(() => ({ ok: false, retry: true, error: 'not_ready' }))
    await r.outbox.add({ clientId: 'gone', chatId: 'G' })
    await r.outbox.add({ clientId: 'kept', chatId: 'K' })
    assert.equal(r.outbox.chatsListed(['K']), 1)
    assert.deepEqual(
      r.outbox.list().map((i) => [i.clientId, i.failed]),
      [
        ['gone', 'not_ready'],
        ['kept', undefined],
      ],
    )
  })

  test('an add settles once stored; a failing write keeps the item out and unsent, other writes are ignored', async () => {
    const order: string[] = []
    let full = true
    const outbox = new Outbox({
      store: {
        load: async () => {
          throw new Error('unreadable')
        },
        save: async (items) => {
          order.push(`save:${items.length}`)
          if (full) throw new Error('full')
        },
      },
      sender: async (item) => (order.push(`send:${item.clientId}`), ok),
    })
    outbox.subscribe((items) => order.push(`items:${items.length}`))
    await outbox.init()
    await assert.rejects(outbox.add({ clientId: 'a', chatId: 'A' }), /full/)
    await outbox.flush()
    assert.deepEqual(outbox.list(), [], 'the refused item is taken back out')
    assert.equal(
      order.some((e) => e.startsWith('send:')),
      false,
      'and was never sent',
    )
    assert.ok(order.indexOf('items:1') < order.indexOf('save:1'), 'listeners hear of a change before it is written')

    full = false
    await outbox.add({ clientId: 'b', chatId: 'B' })
    full = true
    await outbox.flush()
    assert.ok(order.includes('send:b'))
    assert.deepEqual(outbox.list(), [], 'a failing write after the send is ignored: the item is gone from memory')
  })

  test('writes coalesce: changes made during a write are covered by one later write', async () => {
    let release!: () => void
    const saved: string[][] = []
    const outbox = new Outbox({
      store: {
        load: async () => null,
        save: async (items) => {
          saved.push(items.map((i) => i.clientId))
          if (saved.length === 1) await new Promise<void>((resolve) => (release = resolve))
        },
      },
      sender: async () => retry,
    })
    const first = outbox.add({ clientId: 'a', chatId: 'A' })
    await waitFor(() => saved.length === 1, 'the first write started')
    const rest = ['b', 'c', 'd'].map((id) => outbox.add({ clientId: id, chatId: id }))
    release()
    await Promise.all([first, ...rest])
    assert.deepEqual(saved.slice(0, 2), [['a'], ['a', 'b', 'c', 'd']])
  })
})

describe('stored items', () => {
  const base = { chatId: 'A', createdAt: 1, tries: 0, nextAt: 0 }
  const file = (uri: string) => ({ uri, name: 'f.pdf', mime: 'application/pdf', kind: 'file' as const, extra: {} })

  test('a file held only in memory is stored without data and comes back failed as file_lost', async () => {
    const storage = new MemoryStorage()
    const store = localJsonStore<OutboxItem[]>('zelk.outbox.u1', () => storage)
    const r1 = new Outbox({ store, sender: async () => retry })
    await r1.add({ clientId: 'blob', chatId: 'A', file: file('blob:webshell://localhost/1234') })
    await r1.add({ clientId: 'data', chatId: 'B', file: file('data:application/pdf;base64,AAAA') })
    await r1.add({ clientId: 'path', chatId: 'C', file: file('/home/u/f.pdf') })
    await r1.settled()
    assert.doesNotMatch(storage.getItem('zelk.outbox.u1')!, /base64,AAAA/, 'data: addresses are never written')

    const r2 = new Outbox({ store, sender: async () => ok })
    await r2.init()
    assert.deepEqual(
      r2.list().map((i) => [i.clientId, i.failed]),
      [
        ['blob', FILE_LOST],
        ['data', FILE_LOST],
        ['path', undefined],
      ],
    )
    assert.equal(r2.retry('blob'), false, 'a lost file cannot be retried')
    assert.deepEqual(uploadKeysToKeep(r2.list()), ['path'], "the lost items' server uploads are not kept")
    assert.equal(r2.drop('blob'), true)
  })

  test('restoredItems: unreadable entries and repeated ids are left out, counters repaired', () => {
    const items = restoredItems([
      { ...base, clientId: 'a' },
      { ...base, clientId: 'a', body: 'again' },
      { chatId: 'A' },
      null,
      { clientId: 'b', chatId: 'B', tries: -3, nextAt: 'soon' },
    ])
    assert.deepEqual(
      items.map((i) => [i.clientId, i.tries, i.nextAt, i.body]),
      [
        ['a', 0, 0, undefined],
        ['b', 0, 0, undefined],
      ],
    )
    assert.deepEqual(restoredItems({ not: 'a list' }), [])
  })

  test('a begun ordinary post is stored before it starts and keeps the item off the sealed route, also after a reload', async () => {
    const storage = new MemoryStorage()
    const store = localJsonStore<OutboxItem[]>('zelk.outbox.u1', () => storage)
    const routes: boolean[] = []
    const stored = () => JSON.parse(storage.getItem('zelk.outbox.u1')!) as OutboxItem[]
    const r1 = new Outbox({
      store,
      sender: async (_item, route: SendRoute) => {
        routes.push(route.sealed)
        await route.plainPostBegins()
        assert.equal(stored()[0]!.plainPostBegun, true, 'the mark is on disk before the post')
        await route.plainPostBegins()
        return retry
      },
    })
    await r1.add({ clientId: 'c', chatId: 'A', body: 'hi' })
    await r1.flush()
    await r1.wake()
    r1.retry('c')
    await r1.flush()
    assert.deepEqual(routes, [true, false, false], 'woken or retried, it goes the ordinary way')
    await r1.add({ clientId: 'c', chatId: 'A', body: 'hi' })
    assert.equal(r1.list()[0]!.plainPostBegun, true, 'added again, the item keeps its mark')

    const r2 = new Outbox({ store, sender: async (_item, route: SendRoute) => (routes.push(route.sealed), ok) })
    await r2.init()
    await r2.flush()
    assert.deepEqual(routes, [true, false, false, false, false])
  })

  test('a mark that cannot be stored stops the post; items stored without a mark may go sealed', async () => {
    let failWrites = false
    const store = memoryStore([
      { ...base, clientId: 'old' },
      { ...base, clientId: 'junk', chatId: 'B', plainPostBegun: 'yes' },
    ])
    const save = store.save
    store.save = async (items) => {
      if (failWrites) throw new Error('disk full')
      await save(items)
    }
    const seen: [string, boolean][] = []
    const outbox = new Outbox({
      store,
      sender: async (item, route: SendRoute) => {
        seen.push([item.clientId, route.sealed])
        failWrites = true
        await route.plainPostBegins()
        return ok
      },
    })
    await outbox.init()
    await outbox.flush()
    assert.deepEqual(seen, [
      ['old', true],
      ['junk', true],
    ])
    assert.deepEqual(
      outbox.list().map((i) => [i.clientId, i.tries, i.plainPostBegun]),
      [
        ['old', 1, true],
        ['junk', 1, true],
      ],
      'both stay queued: the failed write was thrown by the route',
    )
  })
})
