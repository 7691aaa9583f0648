// The chat engine end to end: page engines under node, each driving its own vesket-core-host (real
// MLS, real SQLCipher files) against the test server over HTTPS. Every scenario ends by syncing all
// devices to quiescence and checking the chat's invariants.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../../testserver/src/testing'
import { requireCoreHost } from '../../../test/support/core-host'
import { entriesOf, EngineWorld, invariants, lyingCommit, type TestDevice } from '../../../test/support/mls-engine'
import { MlsError } from './chat-engine'
import type { HistoryEntry } from './types'
import type { Message } from '@/platform/api/contract/messages'

let h: Harness
let world: EngineWorld
let ana: TestDevice
let ana2: TestDevice
let bob: TestDevice
let carol: TestDevice

before(async () => {
  requireCoreHost()
  h = await startHarness()
  world = new EngineWorld(h)
  await world.open()
  const [a, b, c] = [await world.user('Ana'), await world.user('Bob'), await world.user('Carol')]
  ana = await world.device('ana', a)
  ana2 = await world.device('ana2', a)
  bob = await world.device('bob', b)
  carol = await world.device('carol', c)
})
after(async () => {
  await world?.close()
  await h?.close()
})

let clientIds = 0
const cid = () => `c-${++clientIds}-${Date.now()}`

/** A chat founded by `from` and joined by everyone listed, all ready. */
async function readyChat(from: TestDevice, members: TestDevice[]): Promise<string> {
  const others = [...new Set(members.filter((d) => d.user.userId !== from.user.userId).map((d) => d.user.userId))]
  const chat = await from.api.call<{ id: string }>('POST', '/chats/group', { title: `g${++clientIds}`, memberIds: others })
  for (const d of [from, ...members]) await world.topUp(d)
  await world.quiesce(chat.id, [from, ...members])
  for (const d of [from, ...members]) assert.equal(d.chats.status(chat.id), 'ready', `${d.name} ready`)
  return chat.id
}

const inject = (path: string, status: number, error: string, count = 1, method = 'POST') =>
  h.control('POST', 'net/rules', { action: 'fail', method, path, status, count, body: { error } })

describe('two users, three devices', () => {
  test('a group chat is founded, joined and carries messages both ways', async () => {
    const chat = await readyChat(ana, [ana2, bob])
    await ana.chats.send(chat, 'hello from ana', cid())
    await bob.chats.send(chat, 'hello from bob', cid())
    await ana2.chats.send(chat, 'and ana again', cid())
    await world.quiesce(chat, [ana, ana2, bob])
    const texts = await invariants(world, chat, [ana, ana2, bob])
    assert.deepEqual(texts, ['hello from ana', 'hello from bob', 'and ana again'])
    const entries = await ana.chats.history(chat)
    assert.deepEqual(
      entries.filter((e) => e.kind === 'text').map((e) => [e.mine, e.certified]),
      [
        [true, undefined],
        [false, true],
        [true, true],
      ],
    )
  })

  test('a direct chat synced by both sides at once has one founder and carries messages', async () => {
    const chat = await carol.api.call<{ id: string }>('POST', '/chats/direct', { userId: bob.user.userId })
    await world.topUp(bob)
    await world.topUp(carol)
    await Promise.all([carol.chats.sync(chat.id), bob.chats.sync(chat.id)])
    await world.quiesce(chat.id, [carol, bob])
    assert.deepEqual([carol.chats.status(chat.id), bob.chats.status(chat.id)], ['ready', 'ready'])
    await bob.chats.send(chat.id, 'hi carol', cid())
    await carol.chats.send(chat.id, 'hi bob', cid())
    await world.quiesce(chat.id, [carol, bob])
    assert.deepEqual(await invariants(world, chat.id, [carol, bob]), ['hi carol', 'hi bob'])
  })

  test('members added and removed show on every device; a removed device reads "removed"', async () => {
    const chat = await readyChat(ana, [bob])
    await ana.chats.addMembers(chat, [carol.user.userId])
    await world.quiesce(chat, [ana, bob, carol])
    assert.equal(carol.chats.status(chat), 'ready')
    await carol.chats.send(chat, 'carol here', cid())
    await ana.chats.removeMembers(chat, [carol.user.userId])
    await world.quiesce(chat, [ana, bob])
    await assert.rejects(carol.chats.sync(chat), (e: { status?: number }) => e.status === 404, 'no longer a member')
    await invariants(world, chat, [ana, bob])
    const kinds = (await bob.chats.history(chat)).map((e) => e.kind)
    assert.deepEqual(
      kinds.filter((k) => k.startsWith('members')),
      ['members_added', 'members_removed'],
    )
  })
})

describe('a founder with nobody to add', () => {
  test('founds the group on the server with an empty commit, sends, and adds a device that comes later', async () => {
    const dan = await world.device('dan', await world.user('Dan'))
    const erin = await world.user('Erin')
    // Erin has no MLS device yet: the first sync finds no other device to add.
    const chat = await dan.api.call<{ id: string }>('POST', '/chats/group', { title: 'alone', memberIds: [erin.userId] })
    assert.equal(await dan.chats.sync(chat.id), 'ready')
    assert.equal(world.serverEpoch(chat.id), 1, 'the server holds the group')
    await dan.chats.send(chat.id, 'first, alone', cid())

    const erinDevice = await world.device('erin', erin)
    await world.topUp(erinDevice)
    await world.quiesce(chat.id, [dan, erinDevice])
    assert.equal(erinDevice.chats.status(chat.id), 'ready')
    await erinDevice.chats.send(chat.id, 'hi dan', cid())
    await world.quiesce(chat.id, [dan, erinDevice])
    // Erin joined after the first message: it is Dan's alone.
    assert.deepEqual(await invariants(world, chat.id, [dan, erinDevice]), ['first, alone', 'hi dan'])
  })
})

describe('the fault table', () => {
  for (const n of [1, 2, 3]) {
    test(`commits refused as stale ×${n}`, async () => {
      const chat = await ana.api.call<{ id: string }>('POST', '/chats/group', { title: 'stale', memberIds: [bob.user.userId] })
      await world.topUp(bob)
      // The first commit, the one that adds Bob's device, is refused n times.
      await inject(`/mls/chats/${chat.id}/commits`, 409, 'stale_epoch', n)
      await ana.chats.sync(chat.id)
      assert.equal(ana.chats.status(chat.id), n < 3 ? 'ready' : 'setting_up')
      await world.quiesce(chat.id, [ana, bob])
      await invariants(world, chat.id, [ana, bob])
      assert.equal(bob.chats.status(chat.id), 'ready')
    })

    test(`sends refused as stale ×${n}`, async () => {
      const chat = await readyChat(ana, [bob])
      // Sealed when the wallet has tokens, plainly when not: both roads are refused.
      await inject(`/sealed/chats/${chat}/messages`, 409, 'stale_epoch', n)
      await inject(`/chats/${chat}/messages`, 409, 'stale_epoch', n)
      const clientId = cid()
      if (n < 3) await ana.chats.send(chat, `stale ${n}`, clientId)
      else {
        await assert.rejects(ana.chats.send(chat, `stale ${n}`, clientId), /stale_epoch/)
        await ana.chats.send(chat, `stale ${n}`, clientId) // the outbox's retry
      }
      await h.control('DELETE', 'net/rules')
      await world.quiesce(chat, [ana, bob])
      assert.deepEqual(await invariants(world, chat, [ana, bob]), [`stale ${n}`])
    })
  }

  test('members changed meanwhile: a send removes the device that left first', async () => {
    const chat = await readyChat(ana, [bob, carol])
    await carol.chats.leave(chat)
    assert.equal(carol.chats.status(chat), 'removed')
    await bob.chats.sync(chat)
    assert.ok(
      (await bob.device.members(chat)).some((m) => m.userId === carol.user.userId),
      'a member leaves other users alone',
    )
    const sent = await bob.chats.send(chat, 'after carol left', cid())
    const before = (await entriesOf(bob, chat)).find((e) => e.seq === sent.seq - 1)!
    assert.equal(before.kind, 'commit')
    assert.equal(before.senderDeviceId, bob.deviceId, "bob's own commit took carol's device out before the message")
    assert.ok(!(await bob.device.members(chat)).some((m) => m.userId === carol.user.userId))
    await world.quiesce(chat, [ana, bob])
    assert.deepEqual(await invariants(world, chat, [ana, bob]), ['after carol left'])
    assert.ok(!(await bob.device.members(chat)).some((m) => m.userId === carol.user.userId))
    await carol.chats.sync(chat).catch(() => {})
    assert.equal(carol.chats.status(chat), 'removed')
  })

  test('a commit accepted and its answer lost: the device is not left behind', async () => {
    const chat = await readyChat(ana, [bob])
    await h.control('POST', 'net/rules', { action: 'drop', method: 'POST', path: `/mls/chats/${chat}/commits`, count: 1 })
    await h.clearLog()
    await ana.chats.setRole(chat, bob.user.userId, 'admin')
    const posts = (await h.log()).filter((e) => e.method === 'POST' && e.path === `/mls/chats/${chat}/commits`)
    assert.deepEqual(
      posts.map((e) => e.status),
      [undefined],
      'one post, its answer lost',
    )
    assert.equal(await ana.device.epoch(chat), world.serverEpoch(chat))
    assert.equal(h.server.store.chats.get(chat)!.members.get(bob.user.userId)!.role, 'admin')
    await ana.chats.send(chat, 'still speaking', cid())
    await world.quiesce(chat, [ana, bob])
    assert.deepEqual(await invariants(world, chat, [ana, bob]), ['still speaking'])
    assert.ok((await bob.chats.history(chat)).some((e) => e.kind === 'role_changed'))
  })

  for (const [status, resent] of [
    [503, true],
    [404, false],
  ] as const) {
    test(`a hostile member's lie: unverified, reported (${status}: ${resent ? 'again at the next sync' : 'not again'}); the next send leaves the epoch`, async () => {
      const chat = await readyChat(ana, [bob])
      const seq = await lyingCommit(ana, chat)
      await inject(`/mls/chats/${chat}/unverified-commits`, status, status === 503 ? 'error' : 'not_found', 2)
      await bob.chats.sync(chat)
      assert.equal(bob.chats.pendingReports.get(chat)?.has(seq) ?? false, resent)
      await h.control('DELETE', 'net/rules')
      await bob.chats.sync(chat)
      assert.deepEqual(h.server.store.mls.group(chat).unverifiedReports, resent ? [seq] : [])
      assert.equal((await bob.chats.history(chat)).at(-1)!.kind, 'unverified_change')
      const sent = await bob.chats.send(chat, 'after the lie', cid())
      const entries = await entriesOf(bob, chat)
      const before = entries.find((e) => e.seq === sent.seq - 1)!
      assert.equal(before.kind, 'commit')
      assert.equal(before.senderDeviceId, bob.deviceId, 'a self-update commit before the message')
      await world.quiesce(chat, [ana, bob])
      assert.deepEqual(await invariants(world, chat, [ana, bob]), ['after the lie'])
    })
  }

  test('a spent token, then accepted: one sealed message', async () => {
    const chat = await readyChat(ana, [bob])
    await ana.chats.wallet.refill()
    await inject(`/sealed/chats/${chat}/messages`, 409, 'token_spent', 1)
    const m = await ana.chats.send(chat, 'sealed', cid())
    assert.equal(m.senderId, null)
    assert.equal(ana.chats.ownSealed.get(chat), m.seq)
    await world.quiesce(chat, [ana, bob])
    assert.deepEqual(await invariants(world, chat, [ana, bob]), ['sealed'])
    assert.equal((await bob.chats.history(chat)).at(-1)!.certified, true)
  })

  test('429 reaches the sender; the retry makes one message', async () => {
    const chat = await readyChat(ana, [bob])
    await ana.chats.wallet.refill()
    await inject(`/sealed/chats/${chat}/messages`, 429, 'rate_limited', 1)
    const clientId = cid()
    await assert.rejects(ana.chats.send(chat, 'later', clientId), (e: { status?: number }) => e.status === 429)
    await ana.chats.send(chat, 'later', clientId)
    await world.quiesce(chat, [ana, bob])
    assert.deepEqual(await invariants(world, chat, [ana, bob]), ['later'])
  })

  test('a sealed send whose answer is lost, sent again plainly: one message', async () => {
    const chat = await readyChat(bob, [ana])
    await bob.chats.wallet.refill()
    await h.control('POST', 'net/rules', { action: 'drop', method: 'POST', path: `/sealed/chats/${chat}/messages`, count: 1 })
    const clientId = cid()
    await assert.rejects(bob.chats.send(chat, 'once', clientId))
    bob.chats.wallet.off = true
    try {
      const again = await bob.chats.send(chat, 'once', clientId)
      assert.equal(again.senderId, null, 'the stored sealed message')
    } finally {
      bob.chats.wallet.off = false
    }
    assert.equal(world.messages(chat).filter((m) => m.clientId === clientId).length, 1)
    await world.quiesce(chat, [ana, bob])
    assert.deepEqual(await invariants(world, chat, [ana, bob]), ['once'])
  })

  test('a welcome for another chat is dropped; a "storage:" join keeps its welcome', async () => {
    const first = await readyChat(ana, [bob])
    const log = (await h.log()).filter((e) => e.path === `/mls/chats/${first}/commits` && e.body?.includes('"welcome"'))
    const welcome = JSON.parse(log.at(-1)!.body!).welcome as string
    const second = await ana.api.call<{ id: string }>('POST', '/chats/group', { title: 'w', memberIds: [bob.user.userId] })
    await world.topUp(bob)
    await h.control('POST', 'mls/welcome', { deviceId: bob.deviceId, chatId: second.id, commitSeq: 1, welcome })
    await bob.chats.acceptWelcomes()
    assert.equal(h.server.store.mls.welcomesOf(bob.deviceId, 0n, second.id).length, 0, 'the wrong welcome is gone')

    let failures = 0
    bob.intercept = (cmd) => {
      if (cmd === 'core_join_chat' && failures++ === 0) throw { code: 'storage', message: 'storage: disk I/O error' }
    }
    await ana.chats.sync(second.id)
    await assert.rejects(bob.chats.sync(second.id), (e: { message?: string }) => e.message?.startsWith('storage:') === true)
    assert.equal(h.server.store.mls.welcomesOf(bob.deviceId, 0n, second.id).length, 1, 'the welcome stays')
    bob.intercept = null
    await world.quiesce(second.id, [ana, bob])
    assert.equal(bob.chats.status(second.id), 'ready')
    await invariants(world, second.id, [ana, bob])
  })

  test('a network failure inside a rejoin keeps the welcome; the next sync rejoins', async () => {
    const chat = await readyChat(ana, [bob])
    // Ana takes Bob's device out; the server still lists it, so the next sync adds it back.
    await ana.chats.serial(chat, async () => {
      assert.equal(
        await ana.chats.commitChange(chat, { keyPackages: [], removed: [{ userId: bob.user.userId, deviceId: bob.deviceId }] }),
        'accepted',
      )
    })
    await bob.chats.sync(chat)
    assert.equal(bob.chats.status(chat), 'removed')
    await ana.chats.sync(chat)
    await h.control('POST', 'net/rules', { action: 'cut', method: 'GET', path: `/mls/chats/${chat}/messages`, count: 1 })
    await h.clearLog()
    await assert.rejects(bob.chats.sync(chat))
    assert.ok(
      (await h.log()).some((e) => e.path.startsWith(`/mls/chats/${chat}/messages`) && e.status === undefined),
      'the cut request',
    )
    assert.ok(
      bob.host.sent.every((c) => !c.startsWith('core_rejoin_chat')),
      'no rejoin yet',
    )
    assert.equal(h.server.store.mls.welcomesOf(bob.deviceId, 0n, chat).length, 1, 'the welcome stays')
    await world.quiesce(chat, [ana, bob])
    assert.equal(bob.chats.status(chat), 'ready')
    assert.ok(
      bob.host.sent.some((c) => c.startsWith('core_rejoin_chat')),
      'rejoined from the kept welcome',
    )
    await bob.chats.send(chat, 'back again', cid())
    await world.quiesce(chat, [ana, bob])
    const removedAt = (await entriesOf(bob, chat)).filter((e) => e.kind === 'removed').map((e) => e.seq)
    assert.deepEqual(await invariants(world, chat, [ana, bob], { undecryptable: [] }), ['back again'])
    assert.equal(removedAt.length, 1)
  })

  test('a permanent gap in the seqs: reading goes on past it', async () => {
    const chat = await readyChat(ana, [bob])
    const hidden = await ana.chats.send(chat, 'lost in the gap', cid())
    await h.control('POST', 'mls/gap', { chatId: chat, seq: hidden.seq })
    for (let i = 0; i < 3; i++) await ana.chats.send(chat, `after ${i}`, cid())
    await world.quiesce(chat, [bob])
    assert.equal(await bob.chats.readThrough(chat), hidden.seq - 1)
    const texts = (await bob.chats.history(chat)).filter((e) => e.kind === 'text').map((e) => (e as { text: string }).text)
    assert.deepEqual(texts, ['after 0', 'after 1', 'after 2'])
    await h.control('DELETE', 'mls/gap', { chatId: chat, seq: hidden.seq })
    await world.quiesce(chat, [ana, bob])
    assert.deepEqual(await invariants(world, chat, [ana, bob]), ['lost in the gap', 'after 0', 'after 1', 'after 2'])
  })

  test('sealed sending off: the message goes out plainly', async () => {
    const chat = await readyChat(ana2, [bob])
    await h.control('POST', 'mls/sealed', { off: true })
    try {
      const m = await ana2.chats.send(chat, 'plainly', cid())
      assert.equal(m.senderId, ana2.user.userId)
      assert.equal(ana2.chats.ownSealed.has(chat), false)
    } finally {
      await h.control('POST', 'mls/sealed', { off: false })
    }
    await world.quiesce(chat, [ana2, bob])
    assert.deepEqual(await invariants(world, chat, [ana2, bob]), ['plainly'])
  })
})

describe('realtime frames', () => {
  /** The server's message at `seq` as its frame carries it. */
  const frameOf = (chat: string, seq: number) => JSON.parse(JSON.stringify(world.messages(chat).find((m) => m.seq === seq))) as Message
  /** The commands a device's host was sent while `run` ran, without the device name. */
  async function commandsOf(d: TestDevice, run: () => Promise<unknown>): Promise<string[]> {
    const from = d.host.sent.length
    await run()
    return d.host.sent.slice(from).map((c) => c.split(' ')[0]!)
  }

  test("a chat's next message is applied from its frame: one command, no request; the same frame again: nothing", async () => {
    const chat = await readyChat(ana, [bob])
    const sent = await ana.chats.send(chat, 'straight from the frame', cid())
    await h.clearLog()
    assert.deepEqual(await commandsOf(bob, () => bob.chats.take(frameOf(chat, sent.seq))), ['core_receive'])
    assert.deepEqual(await commandsOf(bob, () => bob.chats.take(frameOf(chat, sent.seq))), [])
    assert.deepEqual(
      (await h.log()).filter((e) => e.headers.authorization === `Bearer ${bob.token}`).map((e) => `${e.method} ${e.path}`),
      [],
    )
    assert.equal(await bob.chats.senderOf(chat, sent.seq), ana.user.userId, 'the sealed sender is known without a read')
    await world.quiesce(chat, [ana, bob])
    assert.deepEqual(await invariants(world, chat, [ana, bob]), ['straight from the frame'])
  })

  // Frames handed to the engine as the dispatch hands them: each at once, in arrival order.
  const ORDERS: { name: string; order: number[]; restart?: boolean }[] = [
    { name: 'in order', order: [1, 2, 3] },
    { name: 'a gap: the last first', order: [3, 1, 2] },
    { name: 'reordered', order: [2, 1, 3] },
    { name: 'each twice', order: [1, 1, 2, 3, 2, 3] },
    { name: 'a chat the engine has not read since its restart', order: [1, 2, 3], restart: true },
  ]
  for (const { name, order, restart } of ORDERS) {
    test(`frames ${name}: the same stored history as a sync`, async () => {
      const chat = await readyChat(ana, [bob])
      const seqs: number[] = []
      for (const n of [1, 2, 3]) seqs.push((await ana.chats.send(chat, `frame ${n}`, cid())).seq)
      if (restart) {
        await bob.stop()
        await bob.start()
      }
      await Promise.all(order.map((n) => bob.chats.take(frameOf(chat, seqs[n - 1]!))))
      assert.equal(await bob.device.handledThrough(chat), seqs[2], 'the cursor over every frame')
      const texts = (await bob.chats.history(chat)).filter((e) => e.kind === 'text').map((e) => (e as { text: string }).text)
      assert.deepEqual(texts, ['frame 1', 'frame 2', 'frame 3'])
      await world.quiesce(chat, [ana, bob])
      assert.deepEqual(await invariants(world, chat, [ana, bob]), ['frame 1', 'frame 2', 'frame 3'])
    })
  }

  test("a frame the device fails to store is read again from the cursor: nothing is lost and the engine's view is renewed", async () => {
    const chat = await readyChat(ana, [bob])
    const first = await ana.chats.send(chat, 'refused once', cid())
    let refused = 0
    bob.intercept = (cmd) => {
      if (cmd === 'core_receive' && refused++ === 0) throw { code: 'storage', message: 'storage: disk I/O error' }
    }
    try {
      const commands = await commandsOf(bob, () => bob.chats.take(frameOf(chat, first.seq)))
      assert.equal(commands.filter((c) => c === 'core_receive').length, 1, 'the refused command never reached the host')
      assert.ok(commands.includes('core_handled_through'), 'read from the cursor after the failure')
    } finally {
      bob.intercept = null
    }
    assert.equal(await bob.device.handledThrough(chat), first.seq)
    const next = await ana.chats.send(chat, 'and the next', cid())
    assert.deepEqual(await commandsOf(bob, () => bob.chats.take(frameOf(chat, next.seq))), ['core_receive'])
    await world.quiesce(chat, [ana, bob])
    assert.deepEqual(await invariants(world, chat, [ana, bob]), ['refused once', 'and the next'])
  })

  test('a commit in a frame is read as a sync reads it: the epoch moves and the next send speaks in it', async () => {
    const chat = await readyChat(ana, [bob])
    await ana.chats.setRole(chat, bob.user.userId, 'admin')
    const commit = world.messages(chat).at(-1)!
    assert.equal(commit.kind, 'mls_commit')
    await bob.chats.take(frameOf(chat, commit.seq))
    assert.equal(await bob.device.epoch(chat), world.serverEpoch(chat))
    await bob.chats.send(chat, 'after the commit', cid())
    await world.quiesce(chat, [ana, bob])
    assert.deepEqual(await invariants(world, chat, [ana, bob]), ['after the commit'])
  })
})

describe('a restart between the server storing a message and recording it', () => {
  for (const kept of [true, false]) {
    test(kept ? 'the outbox still holds the item: the plaintext entry' : 'the item is gone: the fixed text, once', async () => {
      const chat = await readyChat(ana, [bob])
      const clientId = cid()
      ana.intercept = (cmd) => {
        if (cmd === 'core_record_sent') throw new Error('the app stopped')
      }
      await assert.rejects(ana.chats.send(chat, 'in flight', clientId), /the app stopped/)
      ana.intercept = null
      await ana.stop()
      if (kept) ana.outbox.set(clientId, 'in flight')
      await ana.start()
      if (kept) {
        // The outbox sends its item again: the server answers the stored message.
        const again = await ana.chats.send(chat, 'in flight', clientId)
        assert.equal(world.messages(chat).filter((m) => m.clientId === clientId).length, 1)
        assert.equal(again.clientId, clientId)
      }
      await world.quiesce(chat, [ana, bob])
      const seq = world.messages(chat).find((m) => m.clientId === clientId)!.seq
      const own = (await entriesOf(ana, chat)).filter((e) => e.seq === seq)
      assert.equal(own.length, 1)
      if (kept) {
        assert.equal(own[0]!.kind, 'message')
        assert.deepEqual(await invariants(world, chat, [ana, bob]), ['in flight'])
      } else {
        assert.equal(own[0]!.kind, 'undecryptable')
        assert.match(new TextDecoder().decode(own[0]!.body), /sent from this device, but not recorded/)
        await invariants(world, chat, [ana, bob], { undecryptable: [seq] })
      }
      ana.outbox.clear()
    })
  }
})

test('a commit left pending when the app stopped before posting it does not block the chat', async () => {
  const chat = await readyChat(ana, [bob])
  await ana.device.commitChange(chat, [], [], new TextEncoder().encode(JSON.stringify({ v: 1, added: [], removed: [] })))
  await ana.stop()
  await ana.start()
  await ana.chats.sync(chat)
  await ana.chats.send(chat, 'after the restart', cid())
  await world.quiesce(chat, [ana, bob])
  assert.deepEqual(await invariants(world, chat, [ana, bob]), ['after the restart'])
})

test('a send in a chat that is still setting up is refused', async () => {
  const chat = await ana.api.call<{ id: string }>('POST', '/chats/group', { title: 'empty', memberIds: [] })
  await assert.rejects(ana.chats.send(chat.id, 'x', cid()), (e: unknown) => e instanceof MlsError && e.code === 'not_ready')
})

describe('the checks every scenario ends with catch what they guard', () => {
  test("a device that merged a commit it never posted, at the server's epoch number: other group secrets", async () => {
    const chat = await readyChat(ana, [bob])
    await ana.chats.serial(chat, async () => {
      await ana.device.commitChange(chat, [], [], new TextEncoder().encode(JSON.stringify({ v: 1, added: [], removed: [] })))
      await ana.device.commitAccepted(chat, 1_000_000, Date.now())
    })
    await bob.chats.serial(chat, async () => {
      assert.equal(await bob.chats.commitChange(chat, { keyPackages: [], removed: [] }), 'accepted')
    })
    assert.equal(await ana.device.epoch(chat), world.serverEpoch(chat), 'the same epoch number')
    await assert.rejects(invariants(world, chat, [bob]), /group secrets/)
  })

  test('a sync that fails fails quiescence', async () => {
    const chat = await readyChat(ana, [bob])
    await ana.chats.send(chat, 'one', cid())
    bob.intercept = (cmd) => {
      if (cmd === 'core_receive') throw { code: 'storage', message: 'storage: disk I/O error' }
    }
    try {
      await assert.rejects(world.quiesce(chat, [ana]), (e: { message?: string }) => e.message === 'storage: disk I/O error')
    } finally {
      bob.intercept = null
    }
    await world.quiesce(chat)
  })

  for (const [name, doctor, wanted] of [
    ['a device whose history reads empty', () => [], /no entry at/],
    [
      'a device whose entry of a message is another kind',
      (entries: HistoryEntry[]) => entries.map((e) => (e.kind === 'message' ? { ...e, kind: 'notice' as const } : e)),
      /is notice, not a message/,
    ],
  ] as const) {
    test(`${name}, though not named by the scenario`, async () => {
      const chat = await readyChat(ana, [bob])
      await ana.chats.send(chat, 'seen by all', cid())
      await world.quiesce(chat)
      assert.deepEqual(await invariants(world, chat), ['seen by all'])
      const history = ana2.device.history.bind(ana2.device)
      ana2.device.history = async (...args) => (doctor as (e: HistoryEntry[]) => HistoryEntry[])(await history(...args))
      try {
        await assert.rejects(invariants(world, chat, [ana, bob]), wanted)
      } finally {
        ana2.device.history = history
      }
    })
  }
})
