// Which commits count as unverified: a table over declarations that tell the truth and ones that lie.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { commitBodyOf, isUnverified } from './commit-change'

const me = { userId: 'me', deviceId: 'd-me' }
const bob = { userId: 'bob', deviceId: 'd-bob' }
const bob2 = { userId: 'bob', deviceId: 'd-bob-2' }
const eve = { userId: 'eve', deviceId: 'd-eve' }
const enc = (v: unknown) => new TextEncoder().encode(JSON.stringify(v))

const body = (added: object[], removed: object[], change?: unknown) =>
  enc({
    epoch: 4,
    added,
    removed,
    ...(change === undefined ? {} : { change: typeof change === 'string' ? change : JSON.stringify(change) }),
  })

const ROWS: [name: string, sender: typeof me, bytes: Uint8Array, unverified: boolean][] = [
  ['no declaration', bob, body([bob2], []), false],
  ['a true declaration', bob, body([bob2], [eve], { v: 1, added: ['d-bob-2'], removed: ['d-eve'] }), false],
  ['the same ids in another order', bob, body([bob2, eve], [], { v: 1, added: ['d-eve', 'd-bob-2'], removed: [] }), false],
  ['another device declared added', bob, body([bob2], [], { v: 1, added: ['d-other'], removed: [] }), true],
  ['one id declared twice for two devices', bob, body([bob2, eve], [], { v: 1, added: ['d-eve', 'd-eve'], removed: [] }), true],
  ['a hidden removal', bob, body([], [eve], { v: 1, added: [], removed: [] }), true],
  ['version 2', bob, body([], [], { v: 2, added: [], removed: [] }), true],
  ['a change that is not JSON', bob, body([], [], 'nonsense'), true],
  ['this device\u2019s own lie', me, body([bob2], [], { v: 1, added: [], removed: [] }), false],
  [
    'the same device id under another user is not this device',
    { userId: 'mallory', deviceId: 'd-me' },
    body([bob2], [], { v: 1, added: [], removed: [] }),
    true,
  ],
  [
    'roster add of the users whose devices came',
    bob,
    body([eve], [], { v: 1, added: ['d-eve'], removed: [], roster: { op: 'add', users: ['eve'] } }),
    false,
  ],
  [
    'roster add naming someone else',
    bob,
    body([eve], [], { v: 1, added: ['d-eve'], removed: [], roster: { op: 'add', users: ['carol'] } }),
    true,
  ],
  [
    'roster remove of another user than removed',
    bob,
    body([], [eve], { v: 1, added: [], removed: ['d-eve'], roster: { op: 'remove', users: ['carol'] } }),
    true,
  ],
  ['a leave that removes another user', bob, body([], [eve], { v: 1, added: [], removed: ['d-eve'], roster: { op: 'leave' } }), true],
  [
    'a leave removing the sender user\u2019s devices',
    bob,
    body([], [bob2], { v: 1, added: [], removed: ['d-bob-2'], roster: { op: 'leave' } }),
    false,
  ],
  [
    'a role change that removes a device',
    bob,
    body([], [eve], { v: 1, added: [], removed: ['d-eve'], roster: { op: 'role', user: 'eve', role: 'admin' } }),
    true,
  ],
]

test('unverified commits', () => {
  for (const [name, sender, bytes, want] of ROWS) {
    const parsed = commitBodyOf(bytes)
    assert.ok(parsed, name)
    assert.equal(isUnverified({ senderUserId: sender.userId, senderDeviceId: sender.deviceId }, parsed, me), want, name)
  }
})

test('a body that is not the commit JSON has no commit body', () => {
  for (const bytes of [new Uint8Array([0xff]), enc([1]), enc({ added: [] }), enc({ epoch: 1.5 })]) assert.equal(commitBodyOf(bytes), null)
})
