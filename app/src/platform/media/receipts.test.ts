import assert from 'node:assert/strict'
import { test } from 'node:test'

import type { Caller } from '@/platform/api/client'
import { filesResource } from '@/platform/api/resources/files'
import { confirmReceived, sendPendingReceipts } from './receipts'
import type { ReceiptState, ReceiptStore } from './store'

class FakeApiError extends Error {
  constructor(
    readonly status: number,
    readonly code = 'error',
  ) {
    super(code)
  }
}

function memoryStore(initial: Record<string, ReceiptState>): ReceiptStore & { states: Map<string, ReceiptState>; clear(): void } {
  const states = new Map(Object.entries(initial))
  let generation = 0
  return {
    states,
    get generation() {
      return generation
    },
    clear() {
      generation++
      states.clear()
    },
    receiptOf: (id) => states.get(id) ?? null,
    setReceipt: (id, s) => (states.set(id, s), true),
    pendingReceipts: () => [...states].filter(([, s]) => s === 'pending').map(([id]) => id),
  }
}

/** The files resource over a client that records each request and answers with `answer`. */
function api(answer: (path: string) => Promise<unknown>) {
  const paths: string[] = []
  const client = { call: (method: string, path: string) => (paths.push(`${method} ${path}`), answer(path)) }
  return Object.assign(filesResource(client as unknown as Pick<Caller, 'call' | 'postFile'>), { paths })
}

test('confirmReceived by receipt state and server answer', async () => {
  const cases: [
    name: string,
    state: ReceiptState | null,
    answer: () => Promise<unknown>,
    want: boolean,
    after: ReceiptState | undefined,
    posted: boolean,
  ][] = [
    ['not in the store', null, async () => ({}), false, undefined, false],
    ['already sent', 'sent', async () => ({}), true, 'sent', false],
    ['pending, accepted', 'pending', async () => ({}), true, 'sent', true],
    [
      'pending, server forgot the file',
      'pending',
      async () => {
        throw new FakeApiError(404)
      },
      false,
      'sent',
      true,
    ],
    [
      'pending, server error stays pending',
      'pending',
      async () => {
        throw new FakeApiError(500)
      },
      false,
      'pending',
      true,
    ],
    [
      'pending, network failure stays pending',
      'pending',
      async () => {
        throw new TypeError('offline')
      },
      false,
      'pending',
      true,
    ],
  ]
  for (const [name, state, answer, want, after, posted] of cases) {
    const store = memoryStore(state ? { f: state } : {})
    const client = api(answer)
    assert.equal(await confirmReceived(client, 'f', store), want, name)
    assert.equal(store.states.get('f'), after, name)
    assert.deepEqual(client.paths, posted ? ['POST /files/f/received'] : [], name)
  }
})

test('a file id that would leave its path is refused before anything is sent', async () => {
  for (const id of ['..', 'a/b']) {
    const store = memoryStore({ [id]: 'pending' })
    const client = api(async () => ({}))
    assert.equal(await confirmReceived(client, id, store), false, id)
    assert.deepEqual(client.paths, [], id)
  }
})

test('a second request while one runs shares its answer; a cleared store answers false', async () => {
  const store = memoryStore({ f: 'pending' })
  let release!: () => void
  const client = api(() => new Promise<void>((r) => (release = r)))
  const first = confirmReceived(client, 'f', store)
  const second = confirmReceived(client, 'f', store)
  await new Promise((r) => setImmediate(r))
  release()
  assert.deepEqual(await Promise.all([first, second]), [true, true])
  assert.equal(client.paths.length, 1)

  const clearing = memoryStore({ g: 'pending' })
  const orig = clearing.setReceipt
  clearing.setReceipt = (id, s) => (clearing.clear(), orig(id, s))
  const quiet = api(async () => ({}))
  assert.equal(await confirmReceived(quiet, 'g', clearing), false)
  assert.deepEqual(quiet.paths, [])
})

test('sendPendingReceipts confirms pending files one after another', async () => {
  const store = memoryStore({ a: 'pending', b: 'sent', c: 'pending' })
  let inFlight = 0
  let most = 0
  const client = api(async () => {
    most = Math.max(most, ++inFlight)
    await new Promise((r) => setImmediate(r))
    inFlight--
  })
  await sendPendingReceipts(client, store)
  assert.deepEqual(client.paths, ['POST /files/a/received', 'POST /files/c/received'])
  assert.equal(most, 1)
  assert.deepEqual([...store.states.values()], ['sent', 'sent', 'sent'])
})
