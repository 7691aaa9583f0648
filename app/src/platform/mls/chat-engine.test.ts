// The chat engine against an in-memory device and delivery service: the queue, paging, the apply
// table, commits and their failures, the device roster, welcomes, the verdicts of history, sending.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { ApiError } from '@/platform/api/errors'
import { fromBase64, toBase64 } from '@/shared/lib/bytes'
import { FakeDelivery, FakeDevice } from '../../../test/support/mls-fakes'
import { APPLY_AHEAD, MlsChats, MlsError, type MlsSealed } from './chat-engine'
import { decodePayload, encodeText } from './payload'
import type { DeviceRef } from '@/platform/desktop/commands'

const ME: DeviceRef = { userId: 'me', deviceId: 'd-me' }
const BOB: DeviceRef = { userId: 'bob', deviceId: 'd-bob' }
const CHAT = 'chat-1'
const enc = (v: unknown) => new TextEncoder().encode(JSON.stringify(v))
const text = (b: Uint8Array) => new TextDecoder().decode(b)

function setup(
  options: {
    members?: DeviceRef[]
    devices?: DeviceRef[]
    kind?: 'direct' | 'group'
    role?: 'owner' | 'member'
    sealed?: MlsSealed
    batch?: number
  } = {},
) {
  const device = new FakeDevice(ME)
  const delivery = new FakeDelivery()
  const members = options.members ?? [ME, BOB]
  device.addGroup(CHAT, 1, members)
  delivery.states.set(CHAT, {
    epoch: 1,
    kind: options.kind ?? 'direct',
    role: options.role ?? 'owner',
    devices: options.devices ?? members,
    deliveryVerifier: true,
  })
  delivery.push(CHAT, 'mls_commit', null) // seq 1: the founding commit, already handled
  device.cursors.set(CHAT, 1)
  const hooks = { unsent: new Map<string, string>() }
  const chats = new MlsChats({
    device,
    delivery,
    userId: ME.userId,
    deviceId: ME.deviceId,
    sealed: options.sealed ?? null,
    ...(options.batch ? { devicesPerCommit: options.batch } : {}),
    unsentText: (id) => hooks.unsent.get(id) ?? null,
  })
  return { device, delivery, chats, hooks }
}

/** An application message of another device, as the fake device reads it. */
const appFrom = (from: DeviceRef, payload: Uint8Array) => ({ t: 'app', epoch: 1, from, p: text(payload) })

describe('the serial queue and coalesced syncs', () => {
  test('a failed task does not block the next; chats interleave', async () => {
    const { chats } = setup()
    const order: string[] = []
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    const a1 = chats.serial('a', async () => {
      await held
      order.push('a1')
      throw new Error('boom')
    })
    const a2 = chats.serial('a', async () => order.push('a2'))
    const b1 = chats.serial('b', async () => order.push('b1'))
    await b1
    assert.deepEqual(order, ['b1'])
    release()
    await assert.rejects(a1, /boom/)
    await a2
    assert.deepEqual(order, ['b1', 'a1', 'a2'])
  })

  test('three syncs during a running task share one queued sync', async () => {
    const { chats, delivery } = setup()
    let release!: () => void
    const running = chats.serial(CHAT, () => new Promise<void>((r) => (release = r)))
    await new Promise((r) => setImmediate(r))
    const syncs = [chats.sync(CHAT), chats.sync(CHAT), chats.sync(CHAT)]
    assert.equal(syncs[0], syncs[1])
    assert.equal(syncs[1], syncs[2])
    release()
    await running
    assert.deepEqual(await Promise.all(syncs), ['ready', 'ready', 'ready'])
    assert.equal(delivery.calls.filter((c) => c === 'chatState').length, 1)
    // A sync asked for while one runs queues exactly one more.
    const first = chats.sync(CHAT)
    await Promise.resolve()
    const second = chats.sync(CHAT)
    assert.notEqual(first, second)
    await Promise.all([first, second])
  })
})

describe('frames taken while the chat is busy', () => {
  test('join one take: applied together in order, one notice; a gap after them reads the chat', async () => {
    const { chats, delivery, device } = setup()
    await chats.sync(CHAT)
    const frames = [1, 2, 3, 4].map((n) => delivery.push(CHAT, 'mls', appFrom(BOB, encodeText(`f${n}`))))
    const notices: number[][] = []
    chats.subscribe((_, change) => notices.push(change?.entries.map((e) => e.seq) ?? []))
    const gate: { release?: () => void } = {}
    const busy = chats.serial(CHAT, () => new Promise<void>((r) => (gate.release = r)))
    while (!gate.release) await new Promise((r) => setImmediate(r))
    // Out of order, one missing (seq 4 stays unsent): seqs 2, 3 and 5 join one take.
    const [a, b, c] = [frames[1]!, frames[0]!, frames[3]!].map((m) => chats.take(m))
    assert.equal(a, b)
    assert.equal(b, c)
    gate.release()
    await busy
    await a
    assert.deepEqual(notices[0], [2, 3], 'the run after the cursor, in one notice')
    assert.equal(await device.handledThrough(CHAT), 5, 'the gap before seq 5 was read from the server')
  })
})

describe('reading forward', () => {
  const fill = (delivery: FakeDelivery, n: number) => {
    for (let i = 0; i < n; i++) delivery.push(CHAT, 'mls', appFrom(BOB, encodeText(`m${i}`)))
  }

  for (const [n, requests] of [
    [99, 1],
    [100, 2],
    [199, 2],
    [200, 3],
  ] as const) {
    test(`${n} new messages take ${requests} page request(s) and all apply`, async () => {
      const { chats, delivery, device } = setup()
      fill(delivery, n)
      await chats.readForward(CHAT)
      assert.equal(delivery.calls.filter((c) => c === 'messagesAfter').length, requests)
      assert.equal(await device.handledThrough(CHAT), n + 1)
    })
  }

  test('a bound stops reading at it', async () => {
    const { chats, delivery, device } = setup()
    fill(delivery, 150)
    await chats.readForward(CHAT, 120)
    assert.equal(await device.handledThrough(CHAT), 120)
  })

  test('a permanently missing seq does not freeze the chat: later pages still apply', async () => {
    const { chats, delivery, device } = setup()
    fill(delivery, 250)
    delivery.hidden.add(10)
    await chats.readForward(CHAT)
    assert.equal(await device.handledThrough(CHAT), 9)
    assert.equal(device.stored(CHAT).at(-1)!.seq, 251, 'messages past the gap were applied')
    // Once the server lists the seq again the cursor runs to the end.
    delivery.hidden.clear()
    await chats.readForward(CHAT)
    assert.equal(await device.handledThrough(CHAT), 251)
  })

  test('the next page is fetched while a full page applies; failures of both surface once', async () => {
    const { chats, delivery, device } = setup()
    fill(delivery, 150)
    const fetch = delivery.messagesAfter.bind(delivery)
    const handledAtRequest: number[] = []
    let offline = false
    delivery.messagesAfter = async (chatId, after, limit) => {
      handledAtRequest.push(await device.handledThrough(chatId))
      if (offline && handledAtRequest.length === 2) throw new Error('offline')
      return fetch(chatId, after, limit)
    }
    await chats.readForward(CHAT)
    assert.equal(await device.handledThrough(CHAT), 151)
    assert.ok(handledAtRequest[1]! < 101, `the second page was asked for after ${handledAtRequest[1]} was applied`)

    // Applying fails while the page fetched ahead fails too: the caller hears of the first failure
    // only, nothing is left unhandled, and the next read picks up where the cursor stands.
    fill(delivery, 150)
    handledAtRequest.length = 0
    offline = true
    device.failNext.set('receive', new Error('core down'))
    await assert.rejects(chats.readForward(CHAT), /core down/)
    await new Promise((r) => setImmediate(r))
    assert.equal(await device.handledThrough(CHAT), 151)
    await chats.readForward(CHAT)
    assert.equal(await device.handledThrough(CHAT), 301)
  })

  test('messages are handed over ahead of the answers, in order, and the answers taken up in order', async () => {
    const { chats, delivery, device } = setup()
    fill(delivery, 40)
    const receive = device.receive.bind(device)
    const handed: number[] = []
    const held: (() => void)[] = []
    device.receive = (chatId, seq, sentAtMs, message, sealed) => {
      handed.push(seq)
      const answer = receive(chatId, seq, sentAtMs, message, sealed)
      return new Promise((resolve) => held.push(() => resolve(answer)))
    }
    const reading = chats.readForward(CHAT)
    // Nothing is answered yet: the window fills and stops there.
    for (let i = 0; i < 200; i++) await new Promise((r) => setImmediate(r))
    assert.equal(handed.length, APPLY_AHEAD, 'the window is handed over before the first answer, and no more')
    // Answers released last to first are still taken up first to last: the rest is handed over as
    // the first ones are taken up.
    let rounds = 0
    while (handed.length < 40 || held.length > 0) {
      held
        .splice(0)
        .reverse()
        .forEach((release) => release())
      await new Promise((r) => setImmediate(r))
      assert.ok(++rounds < 1000, 'reading stalled')
    }
    await reading
    assert.deepEqual(
      handed,
      Array.from({ length: 40 }, (_, i) => i + 2),
    )
    assert.equal(await device.handledThrough(CHAT), 41)
  })

  test("a page's messages are handed over while the device still works through the page before", async () => {
    const { chats, delivery, device } = setup()
    fill(delivery, 150)
    const receive = device.receive.bind(device)
    let answered = 0
    const answeredWhenHanded = new Map<number, number>()
    const held: (() => void)[] = []
    device.receive = (chatId, seq, sentAtMs, message, sealed) => {
      answeredWhenHanded.set(seq, answered)
      const answer = receive(chatId, seq, sentAtMs, message, sealed)
      return new Promise((resolve) =>
        held.push(() => {
          answered++
          resolve(answer)
        }),
      )
    }
    const reading = chats.readForward(CHAT)
    let rounds = 0
    while (answered < 150) {
      held.shift()?.()
      await new Promise((r) => setImmediate(r))
      assert.ok(++rounds < 5000, 'reading stalled')
    }
    await reading
    assert.ok(answeredWhenHanded.get(102)! < 100, `the second page began after ${answeredWhenHanded.get(102)} of 100 answers`)
    assert.equal(await device.handledThrough(CHAT), 151)
  })

  test('a page that cannot be fetched ends the read after the messages before it are applied and shown', async () => {
    const { chats, delivery, device } = setup()
    fill(delivery, 150)
    const fetch = delivery.messagesAfter.bind(delivery)
    delivery.messagesAfter = async (chatId, after, limit) => {
      if (after > 1) throw new Error('offline')
      return fetch(chatId, after, limit)
    }
    const shown: number[] = []
    chats.subscribe((_, change) => shown.push(...(change?.entries.map((e) => e.seq) ?? [])))
    await assert.rejects(chats.readForward(CHAT), /offline/)
    assert.equal(await device.handledThrough(CHAT), 101)
    assert.equal(shown.length, 100, 'every applied message is in the change notice')
  })

  test('after a failed message nothing more is handed over; what was handed over settles first', async () => {
    const { chats, delivery, device } = setup()
    fill(delivery, 100)
    const receive = device.receive.bind(device)
    const handed: number[] = []
    device.receive = async (chatId, seq, sentAtMs, message, sealed) => {
      handed.push(seq)
      if (seq === 5) throw new Error('core down')
      return receive(chatId, seq, sentAtMs, message, sealed)
    }
    const taken: number[] = []
    const messages = delivery.messages.get(CHAT)!.filter((m) => m.seq > 1)
    await assert.rejects(
      chats.applyInOrder(CHAT, messages, () => taken.push(taken.length + 2)),
      /core down/,
    )
    assert.deepEqual(taken, [2, 3, 4], 'answers taken up in order, up to the failed one')
    assert.ok(handed.length < APPLY_AHEAD + 5, `${handed.length} handed over`)
    assert.deepEqual(
      handed,
      Array.from({ length: handed.length }, (_, i) => i + 2),
    )
    assert.equal(await device.handledThrough(CHAT), 4)
  })

  test('listeners hear of a chat that changed, once per read', async () => {
    const { chats, delivery } = setup()
    const heard: string[] = []
    chats.subscribe((id) => heard.push(id))
    await chats.readForward(CHAT)
    assert.deepEqual(heard, [])
    fill(delivery, 3)
    await chats.readForward(CHAT)
    assert.deepEqual(heard, [CHAT])
  })
})

describe('applying server messages', () => {
  const cases: { name: string; message: (d: FakeDelivery) => void; call: string; kind?: string; sealed?: boolean }[] = [
    {
      name: 'a deleted message is skipped',
      message: (d) => d.push(CHAT, 'mls', appFrom(BOB, encodeText('x')), { deletedAt: '2024-01-01T00:00:00Z' }),
      call: 'record skipped',
    },
    { name: 'an mls message without body is skipped', message: (d) => d.push(CHAT, 'mls', null), call: 'record skipped' },
    {
      name: 'an mls_migrated message without body is a notice',
      message: (d) => d.push(CHAT, 'mls_migrated', null),
      call: 'record notice',
      kind: 'notice',
    },
    { name: 'an e2e message without secret text is skipped', message: (d) => d.push(CHAT, 'e2e', 'aGk='), call: 'record skipped' },
    { name: 'an unknown kind is skipped', message: (d) => d.push(CHAT, 'text', 'aGk='), call: 'record skipped' },
    {
      name: "another user's message is received",
      message: (d) => d.push(CHAT, 'mls', appFrom(BOB, encodeText('x'))),
      call: 'receive',
      kind: 'message',
      sealed: false,
    },
    {
      name: 'a sealed message of another user is received sealed',
      message: (d) => d.push(CHAT, 'mls', appFrom(BOB, encodeText('x')), { senderId: null }),
      call: 'receive',
      kind: 'message',
      sealed: true,
    },
    {
      name: 'a body that is not base64 is stored undecryptable',
      message: (d) => d.push(CHAT, 'mls', '%%%'),
      call: 'receive',
      kind: 'undecryptable',
    },
  ]
  for (const c of cases) {
    test(c.name, async () => {
      const { chats, delivery, device } = setup()
      c.message(delivery)
      await chats.readForward(CHAT)
      assert.ok(device.calls.includes(c.call), device.calls.join())
      assert.equal(await device.handledThrough(CHAT), 2)
      const [entry] = device.stored(CHAT)
      if (c.kind) assert.equal(entry!.kind, c.kind)
      if (c.sealed !== undefined) assert.equal(entry!.sealed, c.sealed)
    })
  }

  test('own messages: the payload being sent, then the outbox text, else the core', async () => {
    const { chats, delivery, device, hooks } = setup()
    const payload = encodeText('being sent')
    chats.sending.set('c-sending', payload)
    hooks.unsent.set('c-outbox', 'from the outbox')
    const own = (clientId: string) => delivery.push(CHAT, 'mls', appFrom(ME, encodeText('ciphertext')), { senderId: 'me', clientId })
    own('c-sending')
    own('c-outbox')
    own('c-gone')
    await chats.readForward(CHAT)
    const [a, b, c] = device.stored(CHAT)
    assert.deepEqual([a!.kind, b!.kind, c!.kind], ['message', 'message', 'undecryptable'])
    assert.deepEqual(a!.body, payload)
    assert.equal(decodePayload(b!.body)?.t === 'text' && (decodePayload(b!.body) as { text: string }).text, 'from the outbox')
    assert.equal(chats.sending.has('c-sending'), false)
    assert.equal(device.calls.filter((x) => x === 'receive').length, 1, 'only the unknown one went to the core')
  })

  test('receipt delay: 0 except for the last own sealed seq, then within [5000, 60000)', () => {
    const { chats } = setup()
    chats.ownSealed.set(CHAT, 7)
    assert.equal(
      chats.receiptDelayMs(CHAT, 6, () => 0.5),
      0,
    )
    assert.equal(
      chats.receiptDelayMs('other', 7, () => 0.5),
      0,
    )
    assert.equal(
      chats.receiptDelayMs(CHAT, 7, () => 0),
      5000,
    )
    assert.ok(chats.receiptDelayMs(CHAT, 7, () => 0.999999) < 60000)
  })
})

describe('commits', () => {
  test('accepted: merged and recorded; stale: discarded and lost', async () => {
    const { chats, delivery, device } = setup()
    assert.equal(await chats.commitChange(CHAT, { keyPackages: [], removed: [] }), 'accepted')
    assert.equal(await device.epoch(CHAT), 2)
    assert.equal(device.stored(CHAT).at(-1)!.kind, 'commit')
    delivery.states.get(CHAT)!.epoch = 5
    assert.equal(await chats.commitChange(CHAT, { keyPackages: [], removed: [] }), 'lost')
    assert.equal(device.groups.get(CHAT)!.pending, null)
  })

  test('a definite refusal (4xx) discards the pending commit and throws', async () => {
    const { chats, delivery, device } = setup()
    delivery.fail.set('commit', [new ApiError(403, 'forbidden')])
    await assert.rejects(chats.commitChange(CHAT, { keyPackages: [], removed: [] }), /forbidden/)
    assert.equal(device.groups.get(CHAT)!.pending, null)
    assert.equal(await device.epoch(CHAT), 1)
  })

  test('an answer lost after the server stored the commit: kept pending, merged when read back', async () => {
    const { chats, delivery, device } = setup()
    delivery.loseCommitAnswer = new TypeError('fetch failed')
    assert.equal(await chats.commitChange(CHAT, { keyPackages: [], removed: [] }), 'accepted')
    assert.equal(await device.epoch(CHAT), 2, 'the device is at the server epoch')
    assert.equal(delivery.states.get(CHAT)!.epoch, 2)
    assert.equal(device.stored(CHAT).at(-1)!.kind, 'commit')
    assert.ok(!device.calls.includes('discardPendingCommit'))
  })

  test('a 5xx before the server stored anything: discarded once the server shows the old epoch', async () => {
    const { chats, delivery, device } = setup()
    delivery.fail.set('commit', [new ApiError(503, 'error')])
    await assert.rejects(chats.commitChange(CHAT, { keyPackages: [], removed: [] }), /error/)
    assert.equal(device.groups.get(CHAT)!.pending, null)
    assert.equal(await device.epoch(CHAT), 1)
    assert.equal(await chats.commitChange(CHAT, { keyPackages: [], removed: [] }), 'accepted')
  })
})

describe('keeping the devices in step', () => {
  const devicesOf = (user: string, n: number) => Array.from({ length: n }, (_, i) => ({ userId: user, deviceId: `${user}-${i}` }))
  const withPackages = (delivery: FakeDelivery, devices: DeviceRef[]) => {
    for (const d of devices) delivery.keyPackages.set(d.deviceId, { ...d, keyPackage: enc({ device: d }) })
  }

  test('120 new devices go in commits of at most 50', async () => {
    const others = devicesOf('bob', 120)
    const { chats, delivery, device } = setup({ members: [ME], devices: [ME, ...others], kind: 'group' })
    withPackages(delivery, others)
    await chats.keepDevicesInStep(CHAT)
    const commits = device
      .stored(CHAT)
      .filter((e) => e.kind === 'commit')
      .map((e) => JSON.parse(text(e.body)).added.length)
    assert.deepEqual(commits, [50, 50, 20])
    assert.equal((await device.members(CHAT)).length, 121)
  })

  test('removals fill the batch first', async () => {
    const stale = devicesOf('gone', 3)
    const fresh = devicesOf('bob', 5)
    const { chats, delivery, device } = setup({ members: [ME, ...stale], devices: [ME, ...fresh], kind: 'group', batch: 4 })
    withPackages(delivery, fresh)
    await chats.keepDevicesInStep(CHAT)
    const commits = device
      .stored(CHAT)
      .filter((e) => e.kind === 'commit')
      .map((e) => JSON.parse(text(e.body)))
    assert.deepEqual(
      commits.map((c) => [c.removed.length, c.added.length]),
      [
        [3, 1],
        [0, 4],
      ],
    )
  })

  test('a member of a group only changes its own user devices unless told to remove stale ones', async () => {
    const mine = { userId: 'me', deviceId: 'd-me-2' }
    const gone = { userId: 'carol', deviceId: 'd-carol' }
    const { chats, delivery, device } = setup({
      members: [ME, BOB, gone],
      devices: [ME, mine, BOB, { userId: 'dan', deviceId: 'd-dan' }],
      kind: 'group',
      role: 'member',
    })
    withPackages(delivery, [mine, { userId: 'dan', deviceId: 'd-dan' }])
    await chats.keepDevicesInStep(CHAT)
    assert.deepEqual((await device.members(CHAT)).map((m) => m.deviceId).sort(), ['d-bob', 'd-carol', 'd-me', 'd-me-2'])
    await chats.keepDevicesInStep(CHAT, { removeStale: true })
    assert.deepEqual((await device.members(CHAT)).map((m) => m.deviceId).sort(), ['d-bob', 'd-me', 'd-me-2'])
  })

  test('three lost commits end the call', async () => {
    const { chats, delivery, device } = setup({ members: [ME, BOB, { userId: 'x', deviceId: 'd-x' }], devices: [ME, BOB] })
    let n = 0
    const original = delivery.commit.bind(delivery)
    delivery.commit = async (...args) => {
      n++
      delivery.states.get(CHAT)!.epoch = 9 // someone else always got there first
      return original(...args)
    }
    await chats.keepDevicesInStep(CHAT)
    assert.equal(n, 3)
    assert.equal(device.groups.get(CHAT)!.pending, null)
  })
})

describe('member operations', () => {
  test('no group: not_ready; three lost tries: busy', async () => {
    const { chats, delivery } = setup()
    await assert.rejects(chats.setRole('nochat', 'bob', 'admin'), (e: unknown) => e instanceof MlsError && e.code === 'not_ready')
    delivery.states.get(CHAT)!.epoch = 7
    await assert.rejects(chats.setRole(CHAT, 'bob', 'admin'), (e: unknown) => e instanceof MlsError && e.code === 'busy')
    assert.equal(delivery.calls.filter((c) => c === 'commit').length, 3)
  })

  test('leave removes this user\u2019s other devices and the status stays removed while the server lacks the device', async () => {
    const mine2 = { userId: 'me', deviceId: 'd-me-2' }
    const { chats, delivery, device } = setup({ members: [ME, mine2, BOB] })
    await chats.leave(CHAT)
    const last = JSON.parse(text(device.stored(CHAT).at(-1)!.body))
    assert.deepEqual(last.removed, [mine2])
    assert.deepEqual(JSON.parse(last.change).roster, { op: 'leave' })
    assert.equal(chats.status(CHAT), 'removed')
    delivery.states.get(CHAT)!.devices = [BOB]
    assert.equal(await chats.sync(CHAT), 'removed')
  })
})

describe('start', () => {
  for (const [held, made] of [
    [9, 11],
    [10, 0],
    [20, 0],
  ] as const) {
    test(`${held} of 20 key packages held: ${made} made and uploaded, then the welcomes`, async () => {
      const { chats, delivery, device } = setup()
      await chats.start({ deviceId: ME.deviceId, keyPackages: held, keyPackageStock: 20 })
      assert.equal(device.calls.filter((c) => c === 'keyPackage').length, made)
      assert.deepEqual(
        delivery.calls.filter((c) => c === 'uploadKeyPackages' || c === 'welcomes'),
        made ? ['uploadKeyPackages', 'welcomes'] : ['welcomes'],
      )
    })
  }

  test('migrate asks the server, accepts welcomes, then syncs', async () => {
    const { chats, delivery } = setup()
    assert.equal(await chats.migrate(CHAT), 'ready')
    assert.deepEqual(
      delivery.calls.filter((c) => ['migrate', 'welcomes', 'chatState'].includes(c)),
      ['migrate', 'welcomes', 'chatState'],
    )
  })
})

describe('welcomes', () => {
  const welcome = (id: string, chatId: string, commitSeq = 2, forChat = chatId) => ({ id, chatId, commitSeq, welcome: enc({ w: forChat }) })

  test('a welcome for another chat is dropped; one bad welcome does not stop the rest; a failing database keeps its welcome', async () => {
    const { chats, delivery, device } = setup()
    delivery.states.set('c2', { epoch: 1, kind: 'direct', role: 'owner', devices: [ME, BOB], deliveryVerifier: true })
    delivery.states.set('c3', { epoch: 1, kind: 'direct', role: 'owner', devices: [ME, BOB], deliveryVerifier: true })
    delivery.welcomeList.push(welcome('1', 'c2', 2, 'elsewhere'), welcome('2', 'c3'), welcome('3', 'c4'), welcome('4', 'c5'))
    device.failNext.set('joinChat', undefined)
    const joinChat = device.joinChat.bind(device)
    device.joinChat = async (chatId, w, seq) => {
      if (chatId === 'c4') throw { code: 'storage', message: 'storage: disk I/O error' }
      if (chatId === 'c5') throw { code: 'database_damaged', message: "the device's database is damaged: 1 of 9 pages fail their check" }
      return joinChat(chatId, w, seq)
    }
    await chats.acceptWelcomes()
    assert.deepEqual(delivery.acked, ['1', '2'])
    assert.ok(device.groups.has('c3'))
    assert.equal(device.groups.has('c2'), false)
    assert.deepEqual(
      delivery.welcomeList.map((w) => w.id),
      ['3', '4'],
      'a storage failure and a damaged database keep their welcomes',
    )
  })

  test('a failed server call inside a rejoin keeps the welcome and throws', async () => {
    const { chats, delivery, device } = setup()
    device.groups.get(CHAT)!.active = false
    delivery.welcomeList.push(welcome('9', CHAT, 3))
    delivery.fail.set('chatState', [new ApiError(503, 'error')])
    await assert.rejects(
      chats.serial(CHAT, () => chats.joinFromWelcome(CHAT)),
      /error/,
    )
    assert.deepEqual(
      delivery.welcomeList.map((w) => w.id),
      ['9'],
    )
    await chats.serial(CHAT, () => chats.joinFromWelcome(CHAT))
    assert.deepEqual(delivery.acked, ['9'])
    assert.ok(device.calls.includes('rejoinChat'))
  })

  test('a welcome for a chat where the device is active: read up to before its commit, then dropped', async () => {
    const { chats, delivery, device } = setup()
    for (let i = 0; i < 5; i++) delivery.push(CHAT, 'mls', appFrom(BOB, encodeText(`m${i}`)))
    delivery.welcomeList.push(welcome('4', CHAT, 5))
    await chats.acceptWelcomes()
    assert.equal(await device.handledThrough(CHAT), 4)
    assert.deepEqual(delivery.acked, ['4'])
  })

  test('epoch 0 with another founder stays setting_up until a welcome arrives', async () => {
    const { chats, delivery } = setup()
    delivery.states.set('new', { epoch: 0, kind: 'direct', role: 'owner', devices: [ME, BOB], deliveryVerifier: false })
    assert.equal(await chats.sync('new'), 'setting_up')
    delivery.states.get('new')!.epoch = 1
    delivery.push('new', 'mls_commit', null)
    delivery.welcomeList.push({ id: '5', chatId: 'new', commitSeq: 1, welcome: enc({ w: 'new', members: [ME, BOB] }) })
    assert.equal(await chats.sync('new'), 'ready')
  })
})

describe('unverified commits', () => {
  const lying = (declared: string) => ({
    t: 'commit',
    from: BOB,
    epoch: 2,
    added: [{ userId: 'bob', deviceId: 'd-bob-2' }],
    removed: [],
    change: JSON.stringify({ v: 1, added: [declared], removed: [] }),
  })

  test('a lying commit is shown unverified, reported once; a 503 report is retried, a 404 is not', async () => {
    const { chats, delivery } = setup()
    delivery.push(CHAT, 'mls_commit', lying('d-other'))
    delivery.states.get(CHAT)!.epoch = 2
    delivery.states.get(CHAT)!.devices.push({ userId: 'bob', deviceId: 'd-bob-2' })
    delivery.fail.set('reportUnverifiedCommit', [new ApiError(503, 'error'), new ApiError(503, 'error')])
    await chats.sync(CHAT)
    assert.equal(chats.unverifiedEpochs.get(CHAT), 2)
    assert.deepEqual([...chats.pendingReports.get(CHAT)!], [2])
    await chats.sync(CHAT)
    assert.deepEqual(delivery.reports, [2])
    assert.equal(chats.pendingReports.get(CHAT)!.size, 0)
    delivery.push(CHAT, 'mls_commit', { ...lying('d-other'), epoch: 3 })
    delivery.states.get(CHAT)!.epoch = 3
    delivery.fail.set('reportUnverifiedCommit', [new ApiError(404, 'not_found')])
    await chats.sync(CHAT)
    assert.equal(chats.pendingReports.get(CHAT)!.size, 0)
    const kinds = (await chats.history(CHAT)).map((e) => e.kind)
    assert.deepEqual(kinds, ['unverified_change', 'unverified_change'])
  })

  test('the next send first leaves the unverified epoch with a commit of its own', async () => {
    const { chats, delivery, device } = setup()
    delivery.push(CHAT, 'mls_commit', lying('d-other'))
    delivery.states.get(CHAT)!.epoch = 2
    await chats.sync(CHAT)
    delivery.states.get(CHAT)!.devices.push({ userId: 'bob', deviceId: 'd-bob-2' })
    const sent = await chats.send(CHAT, 'hello', 'c-1')
    const kinds = device.stored(CHAT).map((e) => `${e.seq}:${e.kind}`)
    assert.deepEqual(kinds, ['2:commit', '3:commit', `${sent.seq}:message`])
    assert.equal(await device.epoch(CHAT), 3)
  })
})

describe('history verdicts', () => {
  const cert = 'CERT'
  const sealedWith = (answer: { ok: boolean } | null): MlsSealed => ({
    certificate: () => null,
    send: async () => null,
    check: async () => (answer ? (answer.ok ? { ok: true, body: {} as never } : { ok: false, reason: 'bad_signature' }) : null),
  })
  const rows: {
    name: string
    sealed: MlsSealed | null
    cert: boolean
    viaSealed: boolean
    want: { certified?: boolean; uncertifiedSealed?: boolean }
  }[] = [
    {
      name: 'no cert, sealed',
      sealed: sealedWith({ ok: true }),
      cert: false,
      viaSealed: true,
      want: { certified: false, uncertifiedSealed: true },
    },
    { name: 'no cert, unsealed', sealed: sealedWith({ ok: true }), cert: false, viaSealed: false, want: {} },
    { name: 'no sealed sender, sealed', sealed: null, cert: true, viaSealed: true, want: { certified: false } },
    { name: 'no sealed sender, unsealed', sealed: null, cert: true, viaSealed: false, want: {} },
    { name: 'check ok', sealed: sealedWith({ ok: true }), cert: true, viaSealed: true, want: { certified: true } },
    { name: 'check fails', sealed: sealedWith({ ok: false }), cert: true, viaSealed: false, want: { certified: false } },
    { name: 'keys unavailable, sealed', sealed: sealedWith(null), cert: true, viaSealed: true, want: { certified: false } },
    { name: 'keys unavailable, unsealed', sealed: sealedWith(null), cert: true, viaSealed: false, want: {} },
  ]
  for (const r of rows) {
    test(r.name, async () => {
      const { chats, delivery } = setup(r.sealed ? { sealed: r.sealed } : {})
      delivery.push(CHAT, 'mls', appFrom(BOB, encodeText('hi', r.cert ? cert : null)), r.viaSealed ? { senderId: null } : {})
      await chats.readForward(CHAT)
      const [entry] = await chats.history(CHAT)
      assert.equal(entry!.kind, 'text')
      assert.deepEqual(
        { certified: entry!.certified, uncertifiedSealed: entry!.uncertifiedSealed },
        { certified: undefined, uncertifiedSealed: undefined, ...r.want },
      )
    })
  }

  test('own texts carry no verdict; the first commit of a group shows nothing', async () => {
    const { chats, device } = setup({ sealed: sealedWith({ ok: false }) })
    await device.recordSent(CHAT, 2, 0, encodeText('mine', cert))
    await device.receive(CHAT, 3, 0, enc({ t: 'commit', from: BOB, epoch: 1, added: [BOB], removed: [] }), false)
    const entries = await chats.history(CHAT)
    assert.deepEqual(
      entries.map((e) => [e.kind, e.certified]),
      [['text', undefined]],
    )
  })
})

describe('sending', () => {
  const sealedSender = (answer: 'message' | 'null', tokens: { sent: number }) =>
    ({
      certificate: () => 'CERT',
      send: async (chatId: string, ciphertext: Uint8Array, clientId: string) => {
        if (answer === 'null') return null
        tokens.sent++
        return { seq: 99, createdAt: new Date(0).toISOString(), chatId, clientId, body: toBase64(ciphertext) } as never
      },
      check: async () => null,
    }) satisfies MlsSealed

  test('setting_up: not_ready without encrypting', async () => {
    const { chats, device, delivery } = setup({ devices: [ME, BOB, { userId: 'carol', deviceId: 'd-c' }], kind: 'direct' })
    assert.equal(await chats.sync(CHAT), 'setting_up')
    await assert.rejects(chats.send(CHAT, 'x', 'c1'), (e: unknown) => (e as MlsError).code === 'not_ready')
    assert.ok(!device.calls.includes('encrypt'))
    assert.ok(!delivery.calls.includes('send'))
  })

  test('stale twice then accepted records one entry; stale three times rejects', async () => {
    const { chats, delivery, device } = setup()
    delivery.fail.set('send', [new ApiError(409, 'stale_epoch'), new ApiError(409, 'stale_epoch')])
    const m = await chats.send(CHAT, 'hello', 'c1')
    assert.equal(device.stored(CHAT).filter((e) => e.kind === 'message').length, 1)
    assert.equal(m.seq, 2)
    assert.equal(chats.sending.size, 0)
    delivery.fail.set(
      'send',
      [1, 2, 3].map(() => new ApiError(409, 'stale_epoch')),
    )
    await assert.rejects(chats.send(CHAT, 'again', 'c2'), /stale_epoch/)
    assert.ok(chats.sending.has('c2'), 'a failed send keeps its payload for the echo')
  })

  test('members_changed removes devices the server no longer lists before trying again', async () => {
    const gone = { userId: 'carol', deviceId: 'd-c' }
    const { chats, delivery, device } = setup({ members: [ME, BOB, gone], devices: [ME, BOB], kind: 'group', role: 'member' })
    delivery.fail.set('send', [new ApiError(409, 'members_changed')])
    await chats.send(CHAT, 'hello', 'c1')
    assert.deepEqual((await device.members(CHAT)).map((d) => d.deviceId).sort(), ['d-bob', 'd-me'])
  })

  test('sealed when a certificate is at hand, plainly for media or without a token', async () => {
    const tokens = { sent: 0 }
    const { chats, delivery, device } = setup({ sealed: sealedSender('message', tokens) })
    const sticker = await chats.sendSticker(CHAT, { pack: 'cats', sticker: 'hi' }, 'c1')
    assert.equal(sticker.seq, 99)
    assert.equal(chats.ownSealed.get(CHAT), 99)
    assert.equal(decodePayload(device.stored(CHAT).find((e) => e.seq === 99)!.body)?.cert, 'CERT')
    const media = {
      fileId: '0123456789abcdef0123456789abcdef0123',
      key: 'k'.repeat(44),
      digest: 'd'.repeat(44),
      size: 1,
      kind: 'file' as const,
      mime: 'text/plain',
    }
    await chats.sendMedia(CHAT, media, 'c2', '')
    assert.equal(tokens.sent, 1)
    assert.equal(delivery.list(CHAT).at(-1)!.attachment?.fileId, media.fileId)

    const plain = setup({ sealed: sealedSender('null', tokens) })
    const m = await plain.chats.send(CHAT, 'x', 'c3')
    assert.equal(m.senderId, 'me')
    assert.equal(plain.chats.ownSealed.has(CHAT), false)
  })

  test('once an ordinary post may have left, the message is never posted sealed again', async () => {
    const log: string[] = []
    let tokens = 0
    const sealed = {
      certificate: () => 'CERT',
      send: async (chatId: string, ciphertext: Uint8Array, clientId: string) => {
        log.push('sealed')
        if (tokens-- <= 0) return null
        return { seq: 99, createdAt: new Date(0).toISOString(), chatId, clientId, body: toBase64(ciphertext) } as never
      },
      check: async () => null,
    } satisfies MlsSealed
    const { chats, delivery } = setup({ sealed })
    const post = delivery.send.bind(delivery)
    delivery.send = (...args) => (log.push('post'), post(...args))
    const route = (may: boolean) => ({
      sealed: may,
      plainPostBegins: async () => {
        log.push('mark')
        tokens = 5 // the wallet fills up meanwhile
      },
    })
    const sends: [string, () => Promise<unknown>, string[]][] = [
      // empty wallet: marked before the ordinary post; the retry after a stale epoch stays ordinary
      ['c1', () => chats.send(CHAT, 'a', 'c1', undefined, route(true)), ['sealed', 'mark', 'post', 'mark', 'post']],
      ['c2', () => chats.sendSticker(CHAT, { pack: 'p', sticker: 's' }, 'c2', undefined, route(false)), ['mark', 'post']],
      ['c3', () => chats.send(CHAT, 'c', 'c3', undefined, route(true)), ['sealed']],
    ]
    for (const [id, send, expected] of sends) {
      log.length = 0
      if (id === 'c1') {
        tokens = 0
        delivery.fail.set('send', [new ApiError(409, 'stale_epoch')])
      }
      await send()
      assert.deepEqual(log, expected, id)
    }

    log.length = 0
    const refused = {
      sealed: true,
      plainPostBegins: async () => {
        throw new Error('disk full')
      },
    }
    tokens = 0
    await assert.rejects(chats.send(CHAT, 'd', 'c4', undefined, refused), /disk full/)
    assert.deepEqual(log, ['sealed'], 'a mark that could not be kept stops the post')
  })

  test('an encryption refused for pending proposals gets one curing commit per message; other refusals none', async () => {
    const { chats, device } = setup()
    const commits = () => device.stored(CHAT).filter((e) => e.kind === 'commit').length
    device.encryptRefusals = 1
    await chats.send(CHAT, 'hello', 'c1')
    assert.deepEqual(
      device.stored(CHAT).map((e) => e.kind),
      ['commit', 'message'],
    )
    device.encryptRefusals = 4
    for (let retry = 0; retry < 3; retry++) {
      await assert.rejects(chats.send(CHAT, 'again', 'c2'), (e: { message: string }) => e.message.includes('proposals are pending'))
    }
    assert.equal(commits(), 2, 'the retries of c2 made no further commit')
    device.encryptRefusals = 0
    await chats.send(CHAT, 'again', 'c2')
    const inactive = { code: 'protocol', message: 'mls: the group is not in a state that allows this' }
    device.failNext.set('encrypt', inactive)
    await assert.rejects(chats.send(CHAT, 'third', 'c3'), (e: unknown) => e === inactive)
    assert.equal(commits(), 2, 'a refusal that no commit cures makes none')
  })

  test('a send given up while it waited in the queue never posts; its retry posts once', async () => {
    const { chats, delivery } = setup()
    await chats.sync(CHAT)
    const gate: { release?: () => void } = {}
    const busy = chats.serial(CHAT, () => new Promise<void>((resolve) => (gate.release = resolve)))
    while (!gate.release) await new Promise((resolve) => setImmediate(resolve))
    const caller = new AbortController()
    const first = chats.send(CHAT, 'hello', 'c1', caller.signal)
    caller.abort(new Error('timeout'))
    gate.release()
    await busy
    await assert.rejects(first, /timeout/)
    assert.ok(!delivery.calls.includes('send'), 'nothing was posted')
    await chats.send(CHAT, 'hello', 'c1')
    assert.deepEqual(
      delivery
        .list(CHAT)
        .filter((m) => m.kind === 'mls')
        .map((m) => m.clientId),
      ['c1'],
    )
  })

  test('a send the server took after its caller gave up answers the retry without posting again', async () => {
    const { chats, delivery, device } = setup()
    await chats.sync(CHAT)
    let answer!: () => void
    delivery.sendAnswer = new Promise<void>((resolve) => (answer = resolve))
    const caller = new AbortController()
    const first = chats.send(CHAT, 'hello', 'c1', caller.signal)
    while (!delivery.calls.includes('send')) await new Promise((resolve) => setImmediate(resolve))
    caller.abort(new Error('timeout'))
    const retry = chats.send(CHAT, 'hello', 'c1')
    delivery.sendAnswer = null
    answer()
    const late = await first
    const again = await retry
    assert.equal(again.seq, late.seq, 'the retry is answered with the message the server took')
    assert.equal(delivery.calls.filter((c) => c === 'send').length, 1)
    assert.equal(device.stored(CHAT).filter((e) => e.kind === 'message').length, 1)
  })

  test('a send before the chat was read brings a device added meanwhile in first', async () => {
    const carol = { userId: 'carol', deviceId: 'd-carol' }
    const { chats, delivery, device } = setup({ members: [ME, BOB], devices: [ME, BOB, carol], kind: 'group' })
    delivery.keyPackages.set(carol.deviceId, { ...carol, keyPackage: enc({ device: carol }) })
    assert.equal(chats.status(CHAT), undefined)
    await chats.send(CHAT, 'for everyone', 'c1')
    assert.deepEqual(
      delivery
        .list(CHAT)
        .slice(1)
        .map((m) => m.kind),
      ['mls_commit', 'mls'],
      'the commit went before the message',
    )
    assert.deepEqual((await device.members(CHAT)).map((d) => d.deviceId).sort(), ['d-bob', 'd-carol', 'd-me'])
    assert.equal(chats.status(CHAT), 'ready')
  })

  test('the payload recorded is the one sent, under the server seq', async () => {
    const { chats, delivery, device } = setup()
    const m = await chats.send(CHAT, 'hello', 'c1')
    const wire = JSON.parse(text(fromBase64(delivery.list(CHAT).at(-1)!.body)))
    assert.equal(wire.p, text(device.stored(CHAT).find((e) => e.seq === m.seq)!.body))
  })
})

describe('core failures are told apart by their codes, never by their text', () => {
  const welcome = (id: string, chatId: string) => ({ id, chatId, commitSeq: 2, welcome: enc({ w: chatId }) })

  test('no such group: only the code unknown_group', async () => {
    const cases: { err: object; absent: boolean }[] = [
      { err: { code: 'unknown_group', message: 'no group c1 here' }, absent: true },
      { err: { code: 'protocol', message: 'unknown group' }, absent: false },
      { err: { code: 'storage', message: 'storage: unknown group' }, absent: false },
    ]
    for (const { err, absent } of cases) {
      const { chats, device } = setup()
      device.epoch = async () => {
        throw err
      }
      if (absent) assert.equal(await chats.hasGroup(CHAT), false)
      else await assert.rejects(chats.hasGroup(CHAT), (e: unknown) => e === err)
    }
  })

  test('pending proposals: only the code protocol with the library code proposals_pending gets a curing commit', async () => {
    const cases: { err: object; cured: boolean }[] = [
      { err: { code: 'protocol', message: 'mls: refused', mlsCode: 'proposals_pending' }, cured: true },
      { err: { code: 'protocol', message: 'mls: proposals are pending: commit them before sending application messages' }, cured: false },
      { err: { code: 'protocol', message: 'mls: proposals are pending', mlsCode: 'wrong_group_state' }, cured: false },
      { err: { code: 'storage', message: 'storage: x', mlsCode: 'proposals_pending' }, cured: false },
    ]
    for (const { err, cured } of cases) {
      const { chats, device } = setup()
      device.failNext.set('encrypt', err)
      if (cured) await chats.send(CHAT, 'hello', 'c1')
      else await assert.rejects(chats.send(CHAT, 'hello', 'c1'), (e: unknown) => e === err)
      assert.deepEqual(
        device.stored(CHAT).map((e) => e.kind),
        cured ? ['commit', 'message'] : [],
        JSON.stringify(err),
      )
    }
  })

  test('a failing database keeps its welcome: the codes storage and database_damaged, whatever the text', async () => {
    const cases: { err: object; kept: boolean }[] = [
      { err: { code: 'storage', message: 'disk I/O error' }, kept: true },
      { err: { code: 'database_damaged', message: 'damaged' }, kept: true },
      { err: { code: 'protocol', message: 'storage: disk I/O error' }, kept: false },
      { err: { code: 'invalid_input', message: 'storage: the welcome is for another chat' }, kept: false },
    ]
    for (const { err, kept } of cases) {
      const { chats, delivery, device } = setup()
      delivery.states.set('c2', { epoch: 1, kind: 'direct', role: 'owner', devices: [ME, BOB], deliveryVerifier: true })
      delivery.welcomeList.push(welcome('1', 'c2'))
      device.joinChat = async () => {
        throw err
      }
      await chats.acceptWelcomes()
      assert.deepEqual(
        delivery.welcomeList.map((w) => w.id),
        kept ? ['1'] : [],
        JSON.stringify(err),
      )
    }
  })
})
