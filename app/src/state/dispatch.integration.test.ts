// Realtime dispatch, the debounced refresh, the message cache and read receipts, with frames that
// travel through the test server's WebSocket and a fake clock for the state's own timers.
import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../testserver/src/testing.ts'
import { TestClient } from '../../../testserver/src/test-client.ts'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { Message } from '@/platform/api/contract/messages'
import type { ServerEvent } from '@/platform/api/contract/realtime'
import { resourcesOf } from '@/platform/api/resources'
import { openChat } from './open-chat'
import { FakeEngine, rig, type Rig } from '../../test/support/state-fixtures'
import { waitFor } from '../../../tests/support/wait.mjs'

let h: Harness
let me: { userId: string; token: string }
let peer: { userId: string; token: string }
let r: Rig
let engine: FakeEngine
let frames: ServerEvent[]

before(async () => {
  h = await startHarness()
})
after(async () => {
  await h?.close()
})

function chat(id: string, kind: ChatSummary['kind'], mls = false, extra: Partial<ChatSummary> = {}): ChatSummary {
  return { id, kind, title: id, mls, secret: false, role: 'member', unread: 0, notifyMutedUntil: null, ...extra } as ChatSummary
}

let nextSeq = 1
function message(chatId: string, senderId: string | null, extra: Partial<Message> = {}): Message {
  const seq = nextSeq++
  return {
    id: `m${seq}`,
    chatId,
    seq,
    senderId,
    senderName: senderId ?? '',
    clientId: `client-${seq}`,
    kind: 'text',
    body: `hello ${seq}`,
    meta: null,
    forwards: 0,
    deletedAt: null,
    editedAt: null,
    createdAt: new Date(seq * 1000).toISOString(),
    ...extra,
  }
}

/** Serves `list` as the chat list of the next GET /chats requests. */
async function serveChats(list: ChatSummary[], count = 1) {
  await h.control('DELETE', 'net/rules')
  await h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/chats', status: 200, body: list, count })
}

/** Pushes a frame to the signed-in user and waits until the state has handled it. */
async function push(frame: ServerEvent) {
  const seen = frames.length
  await h.control('POST', 'push', { userId: me.userId, frame })
  await waitFor(() => frames.length > seen && JSON.stringify(frames.at(-1)) === JSON.stringify(frame), `frame ${frame.type}`)
}

let marker = 0
/** The receipts the page sent for a chat since the last call, once the server has them all. */
async function receiptsFor(chatId: string): Promise<string[]> {
  const tag = `marker-${++marker}`
  assert.ok(r.store.actions.realtime.send({ type: 'read', chatId: tag, seq: 0 }))
  let received: { userId: string; frame: { type: string; chatId: string; seq: number } }[] = []
  await waitFor(async () => {
    received = await h.control('GET', 'frames')
    return received.some((f) => f.frame.chatId === tag)
  }, 'the marker frame')
  return received.filter((f) => f.userId === me.userId && f.frame.chatId === chatId).map((f) => `${f.frame.type} ${f.frame.seq}`)
}

const snap = () => r.store.getSnapshot()
const entry = (id: string) => snap().chats.find((c) => c.id === id)!

async function signedInWith(list: ChatSummary[]) {
  me = await h.user('Me')
  peer = await h.user('Peer')
  frames = []
  r = rig(h, { frames })
  engine = new FakeEngine()
  r.mlsStart = async () => ({ chats: engine, device: {} })
  await serveChats(list, 50)
  await r.store.restore()
  await r.store.signIn(me.token, me.userId)
  await waitFor(() => snap().online && snap().mlsState === 'on' && snap().chats.length === list.length, 'the session')
  await h.clearLog()
}

beforeEach(() => {
  openChat.chatId = null
})

describe('a "message" frame', () => {
  type Row = {
    name: string
    chat: ChatSummary
    from: 'peer' | 'me' | 'sealed'
    kind?: Message['kind']
    open?: boolean
    visible?: boolean
    /** Makes the sealed message recognisably this device's own, or (elsewhere) the user's from another device. */
    own?: 'sending' | 'ownSealed' | 'outbox' | 'elsewhere' | 'unknown'
    unread: number
    last: boolean
    receipts: ('delivered' | 'read')[]
    synced?: boolean
  }
  const ROWS: Row[] = [
    { name: 'direct, closed', chat: chat('d1', 'direct'), from: 'peer', unread: 1, last: true, receipts: ['delivered'] },
    {
      name: 'direct, open, page hidden',
      chat: chat('d2', 'direct'),
      from: 'peer',
      open: true,
      visible: false,
      unread: 1,
      last: true,
      receipts: ['delivered'],
    },
    {
      name: 'direct, open, page visible',
      chat: chat('d4', 'direct'),
      from: 'peer',
      open: true,
      unread: 0,
      last: true,
      receipts: ['delivered', 'read'],
    },
    { name: 'direct, own message', chat: chat('d3', 'direct'), from: 'me', unread: 0, last: true, receipts: [] },
    { name: 'group, open', chat: chat('g1', 'group'), from: 'peer', open: true, unread: 0, last: true, receipts: ['delivered', 'read'] },
    { name: 'group, closed', chat: chat('g2', 'group'), from: 'peer', unread: 1, last: true, receipts: ['delivered'] },
    {
      name: 'group, open, page hidden',
      chat: chat('g3', 'group'),
      from: 'peer',
      open: true,
      visible: false,
      unread: 1,
      last: true,
      receipts: ['delivered'],
    },
    {
      name: 'channel, open, page hidden',
      chat: chat('c1', 'channel'),
      from: 'peer',
      open: true,
      visible: false,
      unread: 1,
      last: true,
      receipts: [],
    },
    {
      name: 'channel, open, page visible',
      chat: chat('c2', 'channel'),
      from: 'peer',
      open: true,
      unread: 0,
      last: true,
      receipts: ['read'],
    },
    { name: 'channel, closed', chat: chat('c3', 'channel'), from: 'peer', unread: 1, last: true, receipts: [] },
    {
      name: 'mls, closed',
      chat: chat('x1', 'group', true),
      from: 'peer',
      kind: 'mls',
      unread: 1,
      last: true,
      receipts: ['delivered'],
      synced: true,
    },
    {
      name: 'mls, open, page hidden',
      chat: chat('x2', 'direct', true),
      from: 'peer',
      kind: 'mls',
      open: true,
      visible: false,
      unread: 1,
      last: true,
      receipts: ['delivered'],
      synced: true,
    },
    {
      name: 'mls, open, page visible',
      chat: chat('x5', 'group', true),
      from: 'peer',
      kind: 'mls',
      open: true,
      unread: 0,
      last: true,
      receipts: ['delivered', 'read'],
      synced: true,
    },
    {
      name: 'mls commit',
      chat: chat('x3', 'group', true),
      from: 'peer',
      kind: 'mls_commit',
      unread: 0,
      last: false,
      receipts: [],
      synced: true,
    },
    {
      name: 'mls migrated notice',
      chat: chat('x4', 'group', true),
      from: 'peer',
      kind: 'mls_migrated',
      unread: 1,
      last: true,
      receipts: ['delivered'],
      synced: true,
    },
    {
      name: 'sealed, from someone else',
      chat: chat('s1', 'group', true),
      from: 'sealed',
      kind: 'mls',
      unread: 1,
      last: true,
      receipts: ['delivered'],
      synced: true,
    },
    {
      name: 'sealed, from someone else, open, page hidden',
      chat: chat('s10', 'direct', true),
      from: 'sealed',
      kind: 'mls',
      open: true,
      visible: false,
      unread: 1,
      last: true,
      receipts: ['delivered'],
      synced: true,
    },
    {
      name: 'sealed, from someone else, open, page visible',
      chat: chat('s11', 'direct', true),
      from: 'sealed',
      kind: 'mls',
      open: true,
      unread: 0,
      last: true,
      receipts: ['delivered', 'read'],
      synced: true,
    },
    {
      name: 'sealed, own being sent',
      chat: chat('s2', 'group', true),
      from: 'sealed',
      kind: 'mls',
      own: 'sending',
      unread: 0,
      last: true,
      receipts: [],
      synced: true,
    },
    {
      name: 'sealed, own last sealed seq',
      chat: chat('s3', 'direct', true),
      from: 'sealed',
      kind: 'mls',
      own: 'ownSealed',
      unread: 0,
      last: true,
      receipts: [],
      synced: true,
    },
    {
      name: 'sealed, own still in the outbox',
      chat: chat('s4', 'group', true),
      from: 'sealed',
      kind: 'mls',
      own: 'outbox',
      open: true,
      unread: 0,
      last: true,
      receipts: [],
      synced: true,
    },
    {
      name: 'sealed, a sender the engine cannot tell',
      chat: chat('s6', 'group', true),
      from: 'sealed',
      kind: 'mls',
      own: 'unknown',
      unread: 1,
      last: true,
      receipts: [],
      synced: true,
    },
    {
      name: "sealed, the user's own from another device",
      chat: chat('s5', 'group', true),
      from: 'sealed',
      kind: 'mls',
      own: 'elsewhere',
      open: true,
      unread: 0,
      last: true,
      receipts: [],
      synced: true,
    },
  ]

  before(async () => {
    await signedInWith(ROWS.map((row) => row.chat))
  })
  after(() => r.store.dispose())

  test("a sealed message the engine has not applied yet stays pending until it has: the user's own then counts as own", async () => {
    const c = chat('s7', 'group', true)
    await serveChats([...ROWS.map((row) => row.chat), c])
    await r.store.actions.refreshChats()
    const m = message(c.id, null, { kind: 'mls', body: 'AAAA' })
    openChat.chatId = null
    await push({ type: 'message', message: m })
    await waitFor(() => engine.synced.includes(c.id), 'the engine asked')
    assert.equal(snap().pendingSenders[c.id], m.seq, 'still pending while the engine cannot tell')
    engine.senders.set(`${c.id}:${m.seq}`, me.userId)
    await waitFor(async () => {
      await r.clock.advance(1_000)
      return snap().pendingSenders[c.id] === undefined
    }, 'the sender known')
    assert.equal(entry(c.id).unread, 0)
    assert.equal(entry(c.id).lastMessage?.senderId, me.userId)
    assert.deepEqual(await receiptsFor(c.id), [])
  })

  for (const row of ROWS) {
    test(row.name, async () => {
      const senderId = row.from === 'peer' ? peer.userId : row.from === 'me' ? me.userId : null
      const m = message(row.chat.id, senderId, { kind: row.kind ?? 'text', body: row.kind ? 'AAAA' : 'hi' })
      if (row.own === 'sending') engine.sending.add(m.clientId)
      if (row.own === 'ownSealed') engine.ownSealed.set(row.chat.id, m.seq)
      if (row.own === 'outbox') {
        // The engine refuses the send, so the item stays queued under the message's client id.
        await r.store.actions.sendText(row.chat.id, 'hi', m.clientId)
        assert.ok(
          snap().pending.some((i) => i.clientId === m.clientId),
          'the item is queued',
        )
      }
      if (row.own === 'elsewhere') engine.senders.set(`${row.chat.id}:${m.seq}`, me.userId)
      else if (row.from === 'sealed' && row.own !== 'unknown') engine.senders.set(`${row.chat.id}:${m.seq}`, peer.userId)
      openChat.chatId = row.open ? row.chat.id : null
      r.foreground.value = row.visible ?? true
      await push({ type: 'message', message: m })
      // A sender the engine cannot tell is asked for again, a while apart, before it is given up.
      await waitFor(async () => {
        if (row.own === 'unknown') await r.clock.advance(20_000)
        return snap().pendingSenders[row.chat.id] === undefined
      }, 'the sender known')
      const e = entry(row.chat.id)
      assert.equal(e.unread, row.unread, 'unread')
      assert.equal(e.lastMessage?.id === m.id, row.last, 'last message')
      if (row.last) assert.equal(snap().chats[0]!.id, row.chat.id, 'moved to the top')
      if (row.own && row.own !== 'unknown')
        assert.equal(e.lastMessage?.senderId, me.userId, 'an own sealed message shows as own, so it never notifies')
      assert.deepEqual(
        await receiptsFor(row.chat.id),
        row.receipts.map((t) => `${t} ${m.seq}`),
      )
      assert.equal(engine.synced.includes(row.chat.id), row.synced ?? false, 'engine sync')
      const cached = (snap().messages[row.chat.id] ?? []).map((x) => x.id)
      assert.deepEqual(cached, row.kind ? [] : [m.id], 'plain messages are kept, MLS ones never')
    })
  }

  test('a message that comes in a frame again, and then in the list, is reported delivered once', async () => {
    const plain = chat('d9', 'direct')
    const sealed = chat('s9', 'group', true)
    await serveChats([...ROWS.map((row) => row.chat), plain, sealed])
    await r.store.actions.refreshChats()
    openChat.chatId = null
    const hi = message(plain.id, peer.userId, { kind: 'text', body: 'hi' })
    const theirs = message(sealed.id, null, { kind: 'mls', body: 'AAAA' })
    engine.senders.set(`${sealed.id}:${theirs.seq}`, peer.userId)
    for (const m of [hi, theirs, hi, theirs]) {
      await push({ type: 'message', message: m })
      await waitFor(() => snap().pendingSenders[sealed.id] === undefined, 'the sender known')
    }
    await serveChats([
      ...ROWS.map((row) => row.chat),
      chat('d9', 'direct', false, { lastMessage: hi, unread: 1 }),
      chat('s9', 'group', true, { lastMessage: theirs, unread: 1 }),
    ])
    await r.store.actions.refreshChats()
    assert.deepEqual(await receiptsFor(plain.id), [`delivered ${hi.seq}`])
    assert.deepEqual(await receiptsFor(sealed.id), [`delivered ${theirs.seq}`])
  })
})

describe('sealed last messages of a list read from the server', () => {
  before(async () => {
    await signedInWith([chat('d1', 'direct'), chat('x1', 'group', true)])
  })
  after(() => r.store.dispose())

  test("are held as pending until the engine tells their sender; the user's own then shows as own", async () => {
    let release!: () => void
    engine.senderHold = new Promise((resolve) => (release = resolve))
    const own = message('x1', null, { kind: 'mls', body: 'AAAA' })
    engine.senders.set(`x1:${own.seq}`, me.userId)
    await serveChats([chat('d1', 'direct'), chat('x1', 'group', true, { lastMessage: own, unread: 1 })])
    await r.store.actions.refreshChats()
    assert.equal(snap().pendingSenders.x1, own.seq, 'pending')
    assert.equal(entry('x1').lastMessage?.senderId, null)
    release()
    await waitFor(() => snap().pendingSenders.x1 === undefined, 'the sender known')
    assert.equal(entry('x1').lastMessage?.senderId, me.userId)
    assert.equal(entry('x1').unread, 0, "the server's count took the user's own message for someone else's")
    // The next list with the same message needs no engine: the sender is remembered.
    engine.senderHold = new Promise(() => {})
    await serveChats([chat('d1', 'direct'), chat('x1', 'group', true, { lastMessage: own, unread: 1 })])
    await r.store.actions.refreshChats()
    assert.deepEqual(snap().pendingSenders, {})
    assert.equal(entry('x1').lastMessage?.senderId, me.userId)
    engine.senderHold = Promise.resolve()
  })

  test("a listed chat whose last message is the user's own sealed one has nothing unread, whatever the server counted", async () => {
    // The server counts every sealed message as someone else's: its count of a new encrypted chat
    // holding only the user's first message is 1. A peer's sealed last message keeps the count.
    const mine = chat('x2', 'direct', true)
    const theirs = chat('x3', 'direct', true)
    const own = message(mine.id, null, { kind: 'mls', body: 'AAAA' })
    const other = message(theirs.id, null, { kind: 'mls', body: 'AAAA' })
    engine.ownSealed.set(mine.id, own.seq)
    engine.senders.set(`${theirs.id}:${other.seq}`, peer.userId)
    await serveChats([
      chat('d1', 'direct'),
      chat('x1', 'group', true),
      { ...mine, unread: 1, lastMessage: own },
      { ...theirs, unread: 1, lastMessage: other },
    ])
    await r.store.actions.refreshChats()
    await waitFor(
      () => snap().pendingSenders[theirs.id] === undefined && entry(theirs.id)?.lastMessage?.senderId === peer.userId,
      'the sender known',
    )
    assert.deepEqual([entry(mine.id).unread, entry(mine.id).lastMessage?.senderId], [0, me.userId])
    assert.equal(entry(theirs.id).unread, 1)
  })

  test('are reported as delivered only once the engine names someone else as their sender', async () => {
    const unknown = message('x1', null, { kind: 'mls', body: 'AAAA' })
    await serveChats([chat('d1', 'direct'), chat('x1', 'group', true, { lastMessage: unknown, unread: 1 })])
    await r.store.actions.refreshChats()
    await waitFor(async () => {
      await r.clock.advance(20_000)
      return snap().pendingSenders.x1 === undefined
    }, 'the engine asked until it gave up')
    const theirs = message('x1', null, { kind: 'mls', body: 'AAAA' })
    engine.senders.set(`x1:${theirs.seq}`, peer.userId)
    await serveChats([chat('d1', 'direct'), chat('x1', 'group', true, { lastMessage: theirs, unread: 2 })])
    await r.store.actions.refreshChats()
    await waitFor(async () => (await receiptsFor('x1')).length > 0, 'a receipt')
    assert.deepEqual(await receiptsFor('x1'), [`delivered ${theirs.seq}`], 'none for the message of an unknown sender')
  })
})

describe('a sealed message that comes in a frame and in a list read meanwhile', () => {
  before(async () => {
    await signedInWith([chat('d1', 'direct'), chat('x1', 'group', true)])
  })
  after(() => r.store.dispose())

  test('shows its sender from the moment the engine tells it, and is reported delivered once', async () => {
    let release!: () => void
    engine.senderHold = new Promise((resolve) => (release = resolve))
    const theirs = message('x1', null, { kind: 'mls', body: 'AAAA' })
    engine.senders.set(`x1:${theirs.seq}`, peer.userId)
    await push({ type: 'message', message: theirs })
    await serveChats([chat('d1', 'direct'), chat('x1', 'group', true, { lastMessage: theirs, unread: 1 })])
    await r.store.actions.refreshChats()
    assert.equal(snap().pendingSenders.x1, theirs.seq, 'pending')
    // Every state from the moment the message stops being pending (the moment it may notify) names its sender.
    const seen: (string | null | undefined)[] = []
    const off = r.store.subscribe(() => {
      if (snap().pendingSenders.x1 === undefined) seen.push(entry('x1').lastMessage?.senderId)
    })
    release()
    await waitFor(() => seen.length > 0 && entry('x1').lastMessage?.senderId === peer.userId, 'the sender known')
    off()
    engine.senderHold = Promise.resolve()
    assert.deepEqual([...new Set(seen)], [peer.userId])
    assert.deepEqual(await receiptsFor('x1'), [`delivered ${theirs.seq}`], 'one receipt, for the frame and the list together')
  })
})

describe('repeated and unknown frames', () => {
  before(async () => {
    await signedInWith([chat('d1', 'direct'), chat('x1', 'group', true)])
  })
  after(() => r.store.dispose())

  test('a duplicate "message" frame changes neither unread nor the last message', async () => {
    for (const chatId of ['d1', 'x1']) {
      const m = message(chatId, peer.userId, chatId === 'x1' ? { kind: 'mls', body: 'AAAA' } : {})
      await push({ type: 'message', message: m })
      const before = entry(chatId)
      assert.equal(before.unread, 1)
      await push({ type: 'message', message: m })
      assert.equal(entry(chatId).unread, 1, `${chatId}: unread`)
      assert.equal(entry(chatId).lastMessage, before.lastMessage, `${chatId}: last message`)
      // An older message arriving late does not take the place of the newer one.
      const older = { ...m, id: `${m.id}-old`, seq: m.seq - 1000, clientId: 'older' }
      await push({ type: 'message', message: older })
      assert.equal(entry(chatId).lastMessage?.id, m.id)
    }
    assert.deepEqual(snap().messages.d1!.length, 2, 'the late older message is still kept in order')
    assert.deepEqual(
      snap().messages.d1!.map((x) => x.seq),
      [...snap().messages.d1!.map((x) => x.seq)].sort((a, b) => a - b),
    )
  })

  test('the server copy of a message replaces a cached one with the same client id', async () => {
    const first = message('d1', me.userId, { clientId: 'same-client' })
    await push({ type: 'message', message: first })
    const again = { ...message('d1', me.userId), clientId: 'same-client' }
    await push({ type: 'message', message: again })
    const ids = snap()
      .messages.d1!.filter((x) => x.clientId === 'same-client')
      .map((x) => x.id)
    assert.deepEqual(ids, [again.id])
  })

  test('frames of a chat not in the list ask for one debounced refresh', async () => {
    await push({ type: 'message', message: message('elsewhere', peer.userId) })
    await push({ type: 'message', message: message('elsewhere', peer.userId) })
    await push({ type: 'message_update', message: message('elsewhere', peer.userId) })
    const refreshes = async () => (await h.log()).filter((e) => e.path === '/chats').length
    // random() is 0.5 in the rig: 2500 + 0.5 × 2500 ms
    await r.clock.advance(3_749)
    assert.equal(await refreshes(), 0)
    await r.clock.advance(1)
    await waitFor(async () => (await refreshes()) === 1, 'one refresh')
    await r.clock.advance(10_000)
    assert.equal(await refreshes(), 1)
  })

  test('an MLS frame of a chat listed as plain (its group founded since) has the list read again', async () => {
    await serveChats([chat('d1', 'direct', true), chat('x1', 'group', true)], 5)
    await h.clearLog()
    await push({ type: 'message', message: message('d1', peer.userId, { kind: 'mls_commit', body: 'AAAA' }) })
    await push({ type: 'message', message: message('x1', peer.userId, { kind: 'mls_commit', body: 'AAAA' }) })
    await r.clock.advance(5_000)
    await waitFor(() => entry('d1').mls, 'the chat marked MLS')
    assert.equal((await h.log()).filter((e) => e.path === '/chats').length, 1, 'one refresh, none for a chat already MLS')
  })

  test('an MLS frame of a chat not listed yet (the list was being read meanwhile) has the list read again', async () => {
    await serveChats([chat('d1', 'direct', true), chat('x1', 'group', true), chat('n1', 'direct', true)], 5)
    await h.clearLog()
    await push({ type: 'message', message: message('n1', peer.userId, { kind: 'mls_commit', body: 'AAAA' }) })
    await r.clock.advance(5_000)
    await waitFor(() => snap().chats.some((c) => c.id === 'n1' && c.mls), 'the new chat listed as MLS')
  })

  test('a chat list read before a later one is not applied over it when its answer comes last', async () => {
    // The app state reads the list through the chats resource of its client: the first read is held there.
    const chats = resourcesOf(r.store.deps.api).chats
    const real = chats.list
    let release: (list: ChatSummary[]) => void = () => {}
    chats.list = () => new Promise((resolve) => (release = resolve))
    const early = r.store.actions.refreshChats()
    chats.list = real
    await serveChats([chat('d1', 'direct', true), chat('late', 'group', true)], 1)
    await r.store.actions.refreshChats()
    assert.ok(snap().chats.some((c) => c.id === 'late'))
    release([chat('d1', 'direct', false)])
    await early
    assert.deepEqual(
      snap().chats.map((c) => [c.id, c.mls]),
      [
        ['d1', true],
        ['late', true],
      ],
    )
  })
})

describe('other frames', () => {
  before(async () => {
    await signedInWith([
      chat('d1', 'direct', false, { peerDeliveredSeq: 4, peerReadSeq: 3 }),
      chat('g1', 'group'),
      chat('x1', 'group', true),
    ])
  })
  after(() => r.store.dispose())

  test('a receipt of a direct chat raises the peer marks and never lowers them', async () => {
    await push({ type: 'receipt', chatId: 'd1', userId: peer.userId, deliveredSeq: 6, readSeq: 2 })
    assert.equal(entry('d1').peerDeliveredSeq, 6)
    assert.equal(entry('d1').peerReadSeq, 3)
    await push({ type: 'receipt', chatId: 'd1', userId: me.userId, deliveredSeq: 9, readSeq: 9 })
    assert.equal(entry('d1').peerReadSeq, 3, 'the user’s own receipt from another device is not the peer’s')
  })

  test('a receipt of a group chat asks for a refresh', async () => {
    await push({ type: 'receipt', chatId: 'g1', userId: me.userId, deliveredSeq: 1, readSeq: 1 })
    await r.clock.advance(5_000)
    await waitFor(async () => (await h.log()).some((e) => e.path === '/chats'), 'the refresh')
  })

  test('"message_update" replaces the cached message; two of them cause one refresh', async () => {
    const m = message('d1', peer.userId)
    await push({ type: 'message', message: m })
    await h.clearLog()
    const edited = { ...m, body: 'edited', editedAt: new Date().toISOString() }
    await push({ type: 'message_update', message: edited })
    await push({ type: 'message_update', message: { ...edited, body: 'edited twice' } })
    assert.equal(snap().messages.d1!.find((x) => x.id === m.id)!.body, 'edited twice')
    await r.clock.advance(5_000)
    await waitFor(async () => (await h.log()).some((e) => e.path === '/chats'), 'the refresh')
    await r.clock.advance(5_000)
    assert.equal((await h.log()).filter((e) => e.path === '/chats').length, 1)
  })

  test('"chat" refreshes now and refreshes the chat’s MLS state; "devices" raises its counter', async () => {
    await h.clearLog()
    await push({ type: 'chat', chatId: 'x1' })
    await waitFor(async () => (await h.log()).some((e) => e.path === '/chats'), 'the immediate refresh')
    assert.deepEqual(engine.refreshed, ['x1'])
    const before = snap().devicesVersion
    await push({ type: 'devices' })
    assert.equal(snap().devicesVersion, before + 1)
  })

  test('listeners see every frame first, unknown types included', async () => {
    const seen: string[] = []
    const off = r.store.actions.realtime.listen((e) => {
      seen.push(`${e.type}:${snap().devicesVersion}`)
    })
    const v = snap().devicesVersion
    await push({ type: 'devices' })
    await push({ type: 'stories' })
    off()
    await push({ type: 'devices' })
    assert.deepEqual(seen, [`devices:${v}`, `stories:${v + 1}`])
  })
})

describe('the message cache', () => {
  before(async () => {
    await signedInWith([chat('d1', 'direct')])
  })
  after(() => r.store.dispose())

  test('is written 800 ms after the last change, with the last 50 messages of each chat', async () => {
    const key = `zelk.cache.msgs.${me.userId}.d1`
    for (let i = 0; i < 51; i++) await push({ type: 'message', message: message('d1', peer.userId) })
    await r.clock.advance(500)
    await push({ type: 'message', message: message('d1', peer.userId) })
    await r.clock.advance(799)
    assert.equal(r.storage.getItem(key), null, 'each change restarts the wait')
    await r.clock.advance(1)
    const cached = JSON.parse(r.storage.getItem(key)!) as Message[]
    assert.equal(cached.length, 50)
    assert.deepEqual(
      cached.map((m) => m.id),
      snap()
        .messages.d1!.slice(-50)
        .map((m) => m.id),
    )
  })

  test('loadMessages shows the cache first, then the server’s answer', async () => {
    const fromServer = [message('lm1', peer.userId), message('lm1', peer.userId, { kind: 'mls', body: 'AAAA' })]
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'GET',
      path: '/chats/lm1/messages',
      status: 200,
      body: fromServer,
      count: 1,
    })
    const cachedOnly = message('lm1', peer.userId)
    r.storage.setItem(`zelk.cache.msgs.${me.userId}.lm1`, JSON.stringify([cachedOnly]))
    const held = r.gate.hold('GET', '/chats/lm1/messages')
    const loading = r.store.actions.loadMessages('lm1')
    assert.deepEqual(
      snap().messages.lm1!.map((m) => m.id),
      [cachedOnly.id],
    )
    await waitFor(() => held.count() === 1, 'the held fetch')
    held.release()
    await loading
    assert.deepEqual(
      snap().messages.lm1!.map((m) => m.id),
      [fromServer[0]!.id],
      'the answer replaces the cache, without MLS kinds',
    )
  })

  test('an answer equal to what is shown keeps the shown list; a changed one replaces it', async () => {
    const first = message('lm2', peer.userId)
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'GET',
      path: '/chats/lm2/messages',
      status: 200,
      body: [first],
      count: 1,
    })
    await r.store.actions.loadMessages('lm2')
    const shown = snap().messages.lm2
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'GET',
      path: '/chats/lm2/messages',
      status: 200,
      body: [first],
      count: 1,
    })
    await r.store.actions.loadMessages('lm2')
    assert.equal(snap().messages.lm2, shown, 'the same list, not a copy')
    const edited = { ...first, body: 'changed', editedAt: new Date().toISOString() }
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'GET',
      path: '/chats/lm2/messages',
      status: 200,
      body: [edited],
      count: 1,
    })
    await r.store.actions.loadMessages('lm2')
    assert.equal(snap().messages.lm2![0]!.body, 'changed')
  })

  test('a failed fetch keeps what is there', async () => {
    await h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/chats/lm1/messages', status: 503, count: 1 })
    const before = snap().messages.lm1
    await r.store.actions.loadMessages('lm1')
    assert.equal(snap().messages.lm1, before)
  })
})

describe('markRead', () => {
  before(async () => {
    await signedInWith([chat('x1', 'group', true), chat('x2', 'group', true)])
  })
  after(() => r.store.dispose())

  const reads = async () => (await h.log()).filter((e) => e.method === 'POST' && e.path.endsWith('/read'))

  test('an MLS chat waits the engine’s receipt delay, then reports its handled-through number', async () => {
    engine.through = 7
    engine.delay = 10_000
    const done = r.store.actions.markRead('x1')
    await r.clock.advance(9_999)
    assert.equal((await reads()).length, 0)
    await r.clock.advance(1)
    await done
    const [read] = await reads()
    assert.equal(read!.path, '/chats/x1/read')
    assert.deepEqual(JSON.parse(read!.body!), { seq: 7 })
  })

  test('an MLS chat with nothing handled sends no receipt but refreshes', async () => {
    await h.clearLog()
    engine.through = 0
    await r.store.actions.markRead('x2')
    await waitFor(async () => (await h.log()).some((e) => e.path === '/chats'), 'the refresh')
    assert.equal((await reads()).length, 0)
  })

  test('a plain chat reports its last cached message', async () => {
    const server = new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch })
    const direct = await server.direct(me.userId)
    await server.send(direct.id, 'one', 'p1')
    const two = await server.send(direct.id, 'two', 'p2')
    await r.store.actions.loadMessages(direct.id)
    await h.clearLog()
    await r.store.actions.markRead(direct.id)
    const [read] = await reads()
    assert.deepEqual(JSON.parse(read!.body!), { seq: two.seq })
    assert.equal(entry(direct.id)?.unread ?? 0, 0)
    await waitFor(async () => (await h.log()).some((e) => e.path === '/chats'), 'the refresh')
  })

  test('a message that came into the open chat while the page was hidden is reported read only once it shows again', async () => {
    await h.control('DELETE', 'net/rules')
    const server = new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch })
    const direct = await server.direct(me.userId)
    const other = await server.group('Elsewhere', [me.userId])
    await r.store.actions.refreshChats()
    await r.store.actions.loadMessages(direct.id)
    openChat.chatId = direct.id
    r.setVisible(false)
    await h.clearLog()
    const seen = frames.length
    const m = await server.send(direct.id, 'while hidden', 'h1')
    await waitFor(() => frames.slice(seen).some((f) => f.type === 'message' && f.message.id === m.id), 'the frame')
    assert.equal(entry(direct.id).unread, 1, 'unread while hidden')
    const receipts = await receiptsFor(direct.id)
    assert.ok(receipts.includes(`delivered ${m.seq}`), receipts.join(', '))
    assert.ok(!receipts.some((x) => x.startsWith('read')), `no read receipt: ${receipts.join(', ')}`)
    assert.deepEqual(await reads(), [])
    // The open chat is read once the page shows; a chat that is not open is not.
    await server.send(other.id, 'elsewhere', 'h2')
    r.setVisible(true)
    await waitFor(async () => (await reads()).length > 0, 'the read receipt')
    const sent = await reads()
    assert.deepEqual(
      sent.map((e) => [e.path, JSON.parse(e.body!)]),
      [[`/chats/${direct.id}/read`, { seq: m.seq }]],
    )
    await waitFor(() => entry(direct.id).unread === 0, 'the list read again')
    assert.equal(entry(other.id).unread, 1)
  })
})
