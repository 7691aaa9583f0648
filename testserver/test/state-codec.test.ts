// The saved state's codec: the server's kinds of values come back with their types and their sharing
// (one object reached along two paths is one object again), functions are left out, and what cannot
// be saved is refused with the path that leads to it.
import assert from 'node:assert/strict'
import { generateKeyPairSync, sign, verify } from 'node:crypto'
import { test } from 'node:test'
import { blobName, decodeGraph, encodeGraph, hydrate, StateCodecError, type BlobStore, type Constructor } from '../src/state-codec.ts'

function memoryBlobs(): BlobStore & { names: string[] } {
  const kept = new Map<string, Buffer>()
  return {
    names: [],
    put(bytes) {
      const name = blobName(bytes)
      kept.set(name, Buffer.from(bytes))
      this.names.push(name)
      return name
    },
    get: (name) => {
      const bytes = kept.get(name)
      if (!bytes) throw new StateCodecError(`no blob ${name}`)
      return bytes
    },
  }
}

/** Stands in for a state class: a constructor-made function beside its data. */
class Registry {
  readonly now = () => 42
  readonly listeners = new Set<() => void>()
  readonly byId = new Map<string, { id: string; body: string }>()
  list: { id: string; body: string }[] = []
  counter = 0n
}

const roundTrip = (value: unknown, classes: Constructor[] = []) => {
  const blobs = memoryBlobs()
  const json = JSON.parse(JSON.stringify(encodeGraph(value, blobs, classes)))
  return { back: decodeGraph(json, blobs) as any, blobs }
}

test('values keep their types and their sharing, and a class instance fills a live one', () => {
  const { privateKey, publicKey } = generateKeyPairSync('ed25519')
  const message = { id: 'm1', body: 'hello' }
  const saved = new Registry()
  saved.list.push(message)
  saved.byId.set('m1', message)
  saved.listeners.add(() => {})
  saved.counter = 2n ** 70n
  const cyclic: Record<string, unknown> = { name: 'loop' }
  cyclic.self = cyclic
  const big = Buffer.alloc(10_000, 7)
  const root = {
    registry: saved,
    numbers: [-0, NaN, Infinity, 1.5, undefined, null],
    keys: new Map<unknown, unknown>([
      [3, 'number key'],
      ['3', 'string key'],
    ]),
    seqs: new Set([1, 2]),
    small: Buffer.from('abc'),
    big,
    sameBig: big,
    privateKey,
    publicKey,
    when: new Date(1_700_000_000_000),
    markers: { $ref: 0, $id: 'not a marker' },
    cyclic,
  }
  const { back, blobs } = roundTrip(root, [Registry])

  assert.deepEqual(blobs.names, [blobName(big)], 'a long byte string goes to a blob, once')
  assert.ok(Object.is(back.numbers[0], -0))
  assert.deepEqual(back.numbers.slice(1), [NaN, Infinity, 1.5, undefined, null])
  assert.deepEqual([...back.keys], [...root.keys])
  assert.deepEqual(back.seqs, new Set([1, 2]))
  assert.deepEqual([back.small, back.big], [Buffer.from('abc'), big])
  assert.equal(back.big, back.sameBig)
  const signature = sign(null, Buffer.from('x'), back.privateKey)
  assert.ok(verify(null, Buffer.from('x'), back.publicKey, signature))
  assert.deepEqual(back.when, root.when)
  assert.deepEqual(back.markers, { $ref: 0, $id: 'not a marker' })
  assert.equal(back.cyclic.self, back.cyclic)

  const live = new Registry()
  const now = live.now
  hydrate(live, back.registry)
  assert.equal(live.byId.get('m1'), live.list[0], 'the message in the list and in the index is one object')
  assert.equal(live.counter, 2n ** 70n)
  assert.equal(live.now, now, 'the live instance keeps what its constructor made')
  assert.equal(live.listeners.size, 0, 'listeners are not saved')
  assert.throws(() => hydrate(new Map(), back.registry), StateCodecError)
})

test('what cannot be saved is refused, naming where it is', () => {
  const cases: [string, unknown, RegExp][] = [
    ['a timer', { chats: new Map([['c1', { timer: setTimeout(() => {}, 0) }]]) }, /chats\.get\(c1\)\.timer: an instance of Timeout/],
    ['a promise', { pending: [Promise.resolve()] }, /pending\[0\]: an instance of Promise/],
    ['an unnamed class', { registry: new Registry() }, /registry: an instance of Registry/],
    [
      'a getter',
      {
        file: {
          get data() {
            return 1
          },
        },
      },
      /file\.data: a property with a getter/,
    ],
    ['a function in a list', { steps: [() => {}] }, /steps\[0\]: a function in a list/],
  ]
  for (const [name, value, message] of cases) {
    assert.throws(
      () => encodeGraph(value, memoryBlobs(), []),
      (err: Error) => err instanceof StateCodecError && message.test(err.message),
      name,
    )
  }
  for (const bad of [{ $ref: 9 }, { $blob: 'x' }, { $whatever: 1 }, { $map: 'no' }]) {
    assert.throws(() => decodeGraph(bad, memoryBlobs()), StateCodecError, JSON.stringify(bad))
  }
})
