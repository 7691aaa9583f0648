// What the app state runs per session: the MLS start with its retries, the outbox and uploads, and
// the races at sign-out, where nothing of an ended session may reach storage or the next user.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { Harness } from '../../../testserver/src/testing.ts'
import { TestClient } from '../../../testserver/src/test-client.ts'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { ServerEvent } from '@/platform/api/contract/realtime'
import type { RealtimeConnection } from '@/platform/api/realtime'
import type { Message } from '@/platform/api/contract/messages'
import { ENGINE_TIMEOUT_MS, REQUEST_TIMEOUT_MS } from '@/platform/outbox/send'
import type { StartMls, StartedMls } from './engine-and-uploads'
import { plainUserStorage } from '@/shared/lib/sealed-storage'
import { AppStore } from './store'
import { FakeEngine, rig, serverSuite, settle, type Rig } from '../../test/support/state-fixtures'
import { waitFor } from '../../../tests/support/wait.mjs'

let h: Harness
const rigs: Rig[] = []
serverSuite(rigs, (started) => (h = started))

/** A connection whose online state the test sets. */
function fakeConnection() {
  const state = { online: (_: boolean) => {}, sent: [] as unknown[], closed: false }
  const connect = (_token: string, _onEvent: (e: ServerEvent) => void, onOnline: (o: boolean) => void): RealtimeConnection => {
    state.online = onOnline
    return {
      send: (frame) => {
        state.sent.push(frame)
        return true
      },
      reconnect: () => {},
      close: () => {
        state.closed = true
      },
    }
  }
  return { state, connect }
}

function make(options?: Parameters<typeof rig>[1]): Rig {
  const r = rig(h, options)
  rigs.push(r)
  return r
}

/** A direct chat of `u` with a new user, in the state's chat list (items of unlisted chats wait). */
async function listedDirect(r: Rig, u: { token: string }) {
  const peer = await h.user()
  const direct = await new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch }).direct(peer.userId)
  await waitFor(async () => {
    await r.store.actions.refreshChats()
    return r.store.getSnapshot().chats.some((c) => c.id === direct.id)
  }, 'the chat listed')
  return direct
}

const chat = (id: string, mls: boolean) =>
  ({ id, kind: 'group', title: id, mls, secret: false, role: 'member', unread: 0, notifyMutedUntil: null }) as ChatSummary

describe('MLS start', () => {
  test('failed starts retry after 5, 15, 60, 60 s while online; offline waits; back online retries at once', async () => {
    const conn = fakeConnection()
    const r = make({ connect: conn.connect })
    const u = await h.user()
    await h.control('POST', 'net/rules', {
      action: 'fail',
      method: 'GET',
      path: '/chats',
      status: 200,
      body: [chat('x1', true), chat('p1', false)],
      count: 10,
    })
    const calls: number[] = []
    const engine = new FakeEngine()
    let succeed = false
    r.mlsStart = async () => {
      calls.push(r.clock.t)
      if (succeed) return { chats: engine, device: {} }
      throw new Error('registration failed')
    }
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    await waitFor(() => r.store.getSnapshot().chats.length === 2, 'the chat list')
    const t0 = r.clock.t
    const since = () => calls.map((t) => t - t0)
    assert.deepEqual(since(), [0])
    assert.equal(r.store.getSnapshot().mlsState, 'starting')
    await r.clock.advance(120_000)
    assert.deepEqual(since(), [0], 'offline: the failed start waits for the connection')

    conn.state.online(true)
    await settle()
    const t1 = r.clock.t - t0
    await r.clock.advance(5_000 + 15_000 + 60_000 + 60_000)
    assert.deepEqual(since(), [0, t1, t1 + 5_000, t1 + 20_000, t1 + 80_000, t1 + 140_000])
    assert.equal(r.store.getSnapshot().mlsState, 'starting', 'it stays starting while it retries')

    conn.state.online(false)
    await r.clock.advance(60_000)
    assert.equal(calls.length, 7, 'the pending retry still runs')
    await r.clock.advance(300_000)
    assert.equal(calls.length, 7, 'and fails into waiting while offline')

    conn.state.online(true)
    await settle()
    assert.equal(calls.length, 8, 'coming online retries at once')
    succeed = true
    await r.clock.advance(4_999)
    assert.equal(calls.length, 8)
    await r.clock.advance(1)
    assert.equal(calls.length, 9, 'and the ladder starts again at 5 s')
    const s = r.store.getSnapshot()
    assert.equal(s.mlsState, 'on')
    assert.equal(s.mls, engine)
    assert.deepEqual(s.importedHistory, { imported: true })
    assert.deepEqual(engine.synced, ['x1'], 'every MLS chat of the list is synced')
    await r.clock.advance(600_000)
    assert.equal(calls.length, 9)
  })

  test('no MLS on this build leaves the state off', async () => {
    const r = make({ connect: fakeConnection().connect })
    const u = await h.user()
    r.mlsStart = async () => null
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    await settle()
    assert.equal(r.store.getSnapshot().mlsState, 'off')
  })

  test('engine changes raise the version and keep the newest displayable entry as preview', async () => {
    const r = make({ connect: fakeConnection().connect })
    const u = await h.user()
    const engine = new FakeEngine()
    r.mlsStart = async () => ({ chats: engine, device: {} })
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    await waitFor(() => r.store.getSnapshot().mlsState === 'on', 'the engine')
    engine.entries = [
      { seq: 1, kind: 'text' },
      { seq: 2, kind: 'undecryptable' },
      { seq: 3, kind: 'media' },
      { seq: 4, kind: 'sticker' },
      { seq: 5, kind: 'members_added' },
    ]
    const v = r.store.getSnapshot().mlsVersion
    engine.changed('x1')
    await settle()
    const s = r.store.getSnapshot()
    assert.equal(s.mlsVersion, v + 1)
    // A sticker is shown (by its emoji); a notice after it is not.
    assert.equal(s.mlsPreview.x1?.seq, 4)
  })

  test('the engine takes over its chats only once the outbox has read what it kept', async () => {
    // A text posted before the program stopped but not recorded is known to the engine only through
    // the outbox: read before the outbox has loaded, it would be taken for another's message.
    const r = make({ connect: fakeConnection().connect })
    const u = await h.user()
    r.storage.setItem(
      `zelk.outbox.${u.userId}`,
      JSON.stringify([{ clientId: 'c-kept', chatId: 'x1', body: 'kept text', createdAt: 1, tries: 1, nextAt: 0 }]),
    )
    let open = () => {}
    const opened = new Promise<void>((resolve) => (open = resolve))
    r.deps.openUserStorage = () => ({ ...plainUserStorage(r.storage), ready: opened })
    let hooks: Parameters<StartMls>[2] | null = null
    r.mlsStart = async (_api, _userId, given) => {
      hooks = given
      return { chats: new FakeEngine(), device: {} }
    }
    const textWhenOn: (string | null)[] = []
    r.store.subscribe(() => {
      if (r.store.getSnapshot().mlsState === 'on' && textWhenOn.length === 0) textWhenOn.push(hooks!.unsentText('c-kept'))
    })
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    await waitFor(() => hooks !== null, 'the engine started')
    await settle()
    open()
    await waitFor(() => r.store.getSnapshot().mlsState === 'on', 'the engine on')
    assert.deepEqual(textWhenOn, ['kept text'])
  })

  test('a device that comes up after sign-out is wiped; after a new sign-in it is only released', async () => {
    for (const [name, between] of [
      ['sign-out', async (r: Rig) => r.store.signOut()],
      ['sign-in as another user', async (r: Rig) => r.store.signIn((await h.user()).token, 'other')],
    ] as const) {
      const r = make({ connect: fakeConnection().connect })
      const u = await h.user()
      const starts: ((v: StartedMls) => void)[] = []
      r.mlsStart = () => new Promise<StartedMls>((resolve) => void starts.push(resolve))
      await r.store.restore()
      await r.store.signIn(u.token, u.userId)
      await between(r)
      const late = new FakeEngine('late')
      starts[0]!({ chats: late, device: {} })
      await settle()
      if (name === 'sign-out') {
        assert.ok(r.wiped.includes(late), `${name}: wiped`)
      } else {
        assert.equal(late.released, 1, `${name}: released`)
        assert.ok(!r.wiped.includes(late), `${name}: not wiped`)
      }
      assert.notEqual(r.store.getSnapshot().mls, late, `${name}: never published`)
    }
  })
})

describe('outbox and uploads', () => {
  async function signedIn(r: Rig, list?: ChatSummary[]) {
    const u = await h.user()
    if (list) await h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/chats', status: 200, body: list, count: 10 })
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    if (list) await waitFor(() => r.store.getSnapshot().chats.length === list.length, 'the chat list')
    return u
  }

  test('a text goes out, lands in the chat’s messages, and the stored outbox ends empty', async () => {
    const r = make({ connect: fakeConnection().connect })
    const u = await signedIn(r)
    const direct = await listedDirect(r, u)
    await h.clearLog()
    await r.store.actions.sendText(direct.id, 'hello', 'given-id')
    const post = (await h.log()).find((e) => e.method === 'POST')!
    assert.deepEqual(JSON.parse(post.body!), { body: 'hello', clientId: 'given-id' })
    const [sent] = r.store.getSnapshot().messages[direct.id]!
    assert.equal(sent!.clientId, 'given-id')
    assert.equal(r.storage.getItem(`zelk.outbox.${u.userId}`), '[]')
    assert.deepEqual(r.store.getSnapshot().pending, [])
    await waitFor(async () => (await h.log()).some((e) => e.path === '/chats'), 'the refresh after sending')
  })

  test('items carry the chat’s MLS flag when the chat is listed, and none otherwise', async () => {
    const r = make({ connect: fakeConnection().connect })
    await signedIn(r, [chat('x1', true), chat('p1', false)])
    const held = r.gate.hold('POST', /\/messages$/)
    void r.store.actions.sendText('x1', 'a')
    void r.store.actions.sendSticker('p1', { pack: 'basic', sticker: 'hi' })
    void r.store.actions.sendText('nowhere', 'c')
    void r.store.actions.forwardMedia('nowhere', { fileId: 'f' } as never)
    await waitFor(() => r.store.getSnapshot().pending.length === 4, 'four items')
    assert.deepEqual(
      r.store.getSnapshot().pending.map((i) => [i.chatId, i.mls]),
      [
        ['x1', true],
        ['p1', false],
        ['nowhere', undefined],
        ['nowhere', true],
      ],
    )
    held.release()
  })

  test('a file travels as data beside the item, never in storage, and its records go after sending', async () => {
    const r = make({ connect: fakeConnection().connect })
    const u = await signedIn(r)
    const direct = await listedDirect(r, u)
    const held = r.gate.hold('POST', '/files')
    const blob = new Blob(['%PDF-1.4 tiny'], { type: 'application/pdf' })
    const sending = r.store.actions.sendFile(
      direct.id,
      { uri: 'blob:x', name: 'a.pdf', mime: 'application/pdf', blob },
      'file',
      { size: 13 },
      'orig-1',
    )
    await waitFor(() => held.count() === 1, 'the upload')
    const stored = JSON.parse(r.storage.getItem(`zelk.outbox.${u.userId}`)!)
    assert.equal(stored.length, 1)
    assert.equal('blob' in stored[0].file, false)
    assert.deepEqual(stored[0].file, { uri: 'blob:x', name: 'a.pdf', mime: 'application/pdf', kind: 'file', extra: { size: 13 } })
    held.release()
    await sending
    const uploads = r.uploads[0]!
    await waitFor(() => uploads.calls.includes('seals.remove c1'), 'the seal record removed')
    assert.deepEqual(uploads.calls.slice(-3), ['upload c1 blob 13', 'forget c1', 'seals.remove c1'])
    const [message] = r.store.getSnapshot().messages[direct.id]!
    assert.equal(message!.attachment?.name, 'a.pdf')
    assert.deepEqual(r.store.getSnapshot().uploadProgress, {})
  })

  test('stored items load at start: upload and seal records are cut to them, then they are sent', async () => {
    const r = make({ connect: fakeConnection().connect })
    const u = await h.user()
    const peer = await h.user()
    const direct = await new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch }).direct(peer.userId)
    r.storage.setItem('zelk.user', u.userId)
    r.keychain.items.set('zelk.token', u.token)
    r.storage.setItem(
      `zelk.outbox.${u.userId}`,
      JSON.stringify([{ clientId: 'kept-1', chatId: direct.id, createdAt: 1, body: 'from before', mls: false, tries: 2, nextAt: 0 }]),
    )
    await r.store.restore()
    await waitFor(() => (r.store.getSnapshot().messages[direct.id] ?? []).length === 1, 'the stored item sent')
    assert.ok(r.uploads[0]!.calls.includes('retainOnly kept-1'))
    assert.ok(r.uploads[0]!.calls.includes('seals.retainOnly kept-1'))
  })

  test('the ticker flushes a due item; coming online wakes the outbox; dropping cancels its upload first', async () => {
    const conn = fakeConnection()
    const r = make({ connect: conn.connect })
    const u = await signedIn(r)
    const direct = await listedDirect(r, u)
    const posts = async () => (await h.log()).filter((e) => e.method === 'POST' && e.path.endsWith('/messages')).length
    await h.control('POST', 'net/rules', { action: 'fail', method: 'POST', path: `/chats/${direct.id}/messages`, status: 503, count: 3 })
    await h.clearLog()
    await r.store.actions.sendText(direct.id, 'x', 'w1')
    const item = () => r.store.getSnapshot().pending.find((i) => i.clientId === 'w1')
    await waitFor(() => item()?.tries === 1, 'the first try failed')
    assert.equal(await posts(), 1)
    // Due 1 s later: the 2 s ticker sends it again, not before.
    await r.clock.advance(999)
    assert.equal(await posts(), 1, 'not due yet')
    await r.clock.advance(1_001)
    await waitFor(() => item()?.tries === 2, 'the ticked try')
    assert.equal(await posts(), 2)
    conn.state.online(true)
    await waitFor(() => item()?.tries === 3, 'the woken try')
    assert.equal(await posts(), 3)
    await r.store.actions.dropSend('w1')
    assert.deepEqual(r.uploads[0]!.calls.slice(-2), ['cancel w1', 'seals.remove w1'])
    assert.deepEqual(r.store.getSnapshot().pending, [])
    assert.equal(r.storage.getItem(`zelk.outbox.${u.userId}`), '[]')
  })
})

describe('sending through hangs, a full storage and restarts', () => {
  const posted = async (chatId: string) =>
    (await h.log()).filter((e) => e.method === 'POST' && e.path === `/chats/${chatId}/messages`).map((e) => JSON.parse(e.body!).clientId)
  const hangsSeen = () => h.server.control.net.list().find((rule) => rule.action === 'hang')?.fired ?? 0

  // Chats send side by side: whichever road hangs (the plain post, or the engine's send of an MLS
  // chat), the other road's chat is not held; the hung send ends at its own time-out as a retryable
  // failure, and its retry goes out once the fault is gone.
  for (const hung of ['plain', 'mls'] as const) {
    test(`a ${hung} send that never answers holds only its own chat until its time-out`, async () => {
      const r = make({ connect: fakeConnection().connect })
      const u = await h.user()
      const plain = await new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch }).direct((await h.user()).userId)
      await h.control('POST', 'net/rules', {
        action: 'fail',
        method: 'GET',
        path: '/chats',
        status: 200,
        body: [chat('x1', true), { ...chat(plain.id, false), kind: 'direct' }],
        count: 50,
      })
      const engine = new FakeEngine()
      const aborted: unknown[] = []
      let engineHangs = hung === 'mls'
      engine.sender = (chatId, clientId, signal) =>
        engineHangs
          ? new Promise<Message>((_resolve, reject) =>
              signal?.addEventListener('abort', () => (aborted.push(signal.reason), reject(signal.reason))),
            )
          : Promise.resolve({ id: `m-${clientId}`, chatId, seq: engine.sends.length, kind: 'mls', clientId } as Message)
      r.mlsStart = async () => ({ chats: engine, device: {} })
      await r.store.restore()
      await r.store.signIn(u.token, u.userId)
      await waitFor(() => r.store.getSnapshot().mlsState === 'on' && r.store.getSnapshot().chats.length === 2, 'the engine and the list')
      await h.clearLog()
      const [hungChat, freeChat] = hung === 'plain' ? [plain.id, 'x1'] : ['x1', plain.id]
      if (hung === 'plain')
        await h.control('POST', 'net/rules', { method: 'POST', path: `/chats/${plain.id}/messages`, action: 'hang', count: 1 })
      const pending = (clientId: string) => r.store.getSnapshot().pending.find((i) => i.clientId === clientId)
      try {
        await r.store.actions.sendText(hungChat, 'held', 'h-1')
        await waitFor(() => (hung === 'plain' ? hangsSeen() === 1 : engine.sends.length === 1), 'the send hangs')
        await r.store.actions.sendText(freeChat, 'free', 'f-1')
        await waitFor(() => pending('f-1') === undefined, 'the other chat’s message sent while the first hangs')
        if (hung === 'mls') assert.deepEqual(await posted(plain.id), ['f-1'])
        else assert.deepEqual(engine.sends, ['f-1'])
        assert.deepEqual([pending('h-1')?.tries, aborted.length], [0, 0], 'the hung send is still under way')

        await r.clock.advance(hung === 'plain' ? REQUEST_TIMEOUT_MS : ENGINE_TIMEOUT_MS)
        await waitFor(() => pending('h-1')?.tries === 1, 'the hung send ends at its time-out')
        assert.equal(pending('h-1')?.failed, undefined, 'a retryable failure')
        assert.equal(aborted.length, hung === 'mls' ? 1 : 0, 'the engine was told to give the send up')
        engineHangs = false
        await r.clock.advance(2_000)
        await waitFor(() => r.store.getSnapshot().pending.length === 0, 'the retry sent')
        if (hung === 'plain') {
          assert.deepEqual(await posted(plain.id), ['h-1', 'h-1'])
          assert.deepEqual(
            (r.store.getSnapshot().messages[plain.id] ?? []).map((m) => m.clientId),
            ['h-1'],
          )
        }
      } finally {
        await h.control('DELETE', 'net/rules')
      }
    })
  }

  test('a full storage gives up the caches for a queued message, which outlives a reload', async () => {
    const r = make({ connect: fakeConnection().connect })
    const u = await h.user()
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    const direct = await listedDirect(r, u)
    r.storage.setItem(`zelk.cache.msgs.${u.userId}.${direct.id}`, 'x'.repeat(40_000))
    r.storage.quota = r.storage.used() + 500
    const held = r.gate.hold('POST', `/chats/${direct.id}/messages`)
    void r.store.actions.sendText(direct.id, 'y'.repeat(2_000), 'q1')
    await waitFor(() => held.count() === 1, 'the send under way')
    await r.store.outbox!.settled()
    assert.equal(r.storage.getItem(`zelk.cache.msgs.${u.userId}.${direct.id}`), null, 'the message cache gave way')
    assert.equal(r.storage.getItem('zelk.user'), u.userId)

    // The page goes away before the answer; the next page finds the message queued and sends it.
    // (The next page may send it as soon as its outbox loads: the stored queue is what outlives the
    // reload, and the sent message in the next page's chat is the marker that it went out from there.)
    const queued = JSON.parse(r.storage.getItem(`zelk.outbox.${u.userId}`) ?? '[]') as { clientId: string }[]
    assert.deepEqual(
      queued.map((i) => i.clientId),
      ['q1'],
      'the queued message is stored',
    )
    r.store.dispose()
    held.release()
    const next = new AppStore(r.deps)
    rigs.push({ ...r, store: next })
    await next.restore()
    await waitFor(async () => {
      await next.actions.refreshChats()
      return next.getSnapshot().chats.some((c) => c.id === direct.id)
    }, 'the chat listed again')
    await r.clock.advance(2_000)
    const body = 'y'.repeat(2_000)
    await waitFor(
      () => next.getSnapshot().pending.length === 0 && (next.getSnapshot().messages[direct.id] ?? []).some((m) => m.body === body),
      'sent after the reload',
    )
  })

  test('restarts while sends hang use up no tries, and the chat keeps its order', async (t) => {
    const r = make({ connect: fakeConnection().connect })
    const u = await h.user()
    r.storage.setItem('zelk.user', u.userId)
    r.keychain.items.set('zelk.token', u.token)
    const list = [chat('x1', true)]
    r.storage.setItem(`zelk.cache.chats.${u.userId}`, JSON.stringify(list))
    await h.control('POST', 'net/rules', { action: 'fail', method: 'GET', path: '/chats', status: 200, body: list, count: 1_000 })
    const item = (clientId: string, createdAt: number) => ({
      clientId,
      chatId: 'x1',
      createdAt,
      body: clientId,
      mls: true,
      tries: 0,
      nextAt: 0,
    })
    r.storage.setItem(`zelk.outbox.${u.userId}`, JSON.stringify([item('first', 1), item('second', 2)]))
    const stored = () =>
      JSON.parse(r.storage.getItem(`zelk.outbox.${u.userId}`) ?? '[]') as { clientId: string; tries: number; failed?: string }[]
    const tries: number[] = [stored()[0]!.tries]

    for (let run = 1; run <= 12; run++) {
      const last = run === 12
      const store = run === 1 ? r.store : new AppStore(r.deps)
      if (run > 1) rigs.push({ ...r, store })
      const engine = new FakeEngine(`device-${run}`)
      const order: string[] = []
      // Sends hang until the app is killed, except in the last run, where the server answers.
      engine.sender = (chatId, clientId) => {
        if (!last) return new Promise<Message>(() => {})
        order.push(clientId)
        return Promise.resolve({ id: clientId, chatId, seq: order.length, kind: 'mls' } as Message)
      }
      let up!: () => void
      const started = new Promise<void>((resolve) => (up = resolve))
      r.mlsStart = async () => {
        await started
        return { chats: engine, device: {} }
      }
      await store.restore()
      // The engine takes its time to come up: the outbox ticks meanwhile.
      await r.clock.advance(10_000)
      up()
      if (last) {
        await waitFor(() => store.getSnapshot().pending.length === 0, 'both items sent')
        assert.deepEqual(order, ['first', 'second'], 'sent in the order written')
        break
      }
      await waitFor(() => engine.sends.includes('first'), `the hanging send of run ${run}`)
      await r.clock.advance(60_000)
      assert.deepEqual(engine.sends, ['first'], 'the second waits behind the first')
      store.dispose()
      await store.outbox?.settled()
      tries.push(stored()[0]!.tries)
      assert.equal(stored()[0]!.failed, undefined, `run ${run}: not failed`)
    }
    t.diagnostic(`tries of the first item after each of 11 killed runs: ${tries.join(' ')}`)
    assert.deepEqual(tries, new Array(12).fill(0))
  })
})

describe('nothing of an ended session lands after sign-out', () => {
  async function session(r: Rig) {
    const u = await h.user()
    await r.store.restore()
    await r.store.signIn(u.token, u.userId)
    return u
  }
  const zelkKeys = (r: Rig) => r.storage.keys().filter((k) => k !== 'zelk.lang')

  test('a chat-list answer that arrives after sign-out', async () => {
    const r = make({ connect: fakeConnection().connect })
    const u = await session(r)
    await waitFor(() => r.storage.getItem(`zelk.cache.chats.${u.userId}`) !== null, 'the first refresh')
    const held = r.gate.hold('GET', '/chats')
    const refresh = r.store.actions.refreshChats()
    await waitFor(() => held.count() === 1, 'the held refresh')
    await r.store.signOut()
    held.release()
    await refresh
    assert.deepEqual(zelkKeys(r), [])
    assert.deepEqual(r.store.getSnapshot().chats, [])
  })

  test('old answers after signing in as another user do not reach the new user', async () => {
    const r = make({ connect: fakeConnection().connect })
    const a = await session(r)
    const b = await h.user()
    const other = await h.user()
    const aChat = await new TestClient(a.token, { baseUrl: h.origin, fetch: h.fetch }).direct(other.userId)
    const bChat = await new TestClient(b.token, { baseUrl: h.origin, fetch: h.fetch }).direct(other.userId)
    const peerApi = new TestClient(other.token, { baseUrl: h.origin, fetch: h.fetch })
    await peerApi.send(aChat.id, 'for a', 'fa')
    const chats = r.gate.hold('GET', '/chats')
    const messages = r.gate.hold('GET', `/chats/${aChat.id}/messages`)
    const refresh = r.store.actions.refreshChats()
    const load = r.store.actions.loadMessages(aChat.id)
    await waitFor(() => chats.count() >= 1 && messages.count() === 1, 'the held answers of a')
    await r.store.signOut()
    await r.store.signIn(b.token, b.userId)
    await waitFor(() => chats.count() >= 2, 'b’s refresh held too')
    chats.release()
    messages.release()
    await Promise.all([refresh, load])
    await waitFor(() => r.store.getSnapshot().chats.length === 1, 'b’s list')
    await settle()
    assert.deepEqual(
      r.store.getSnapshot().chats.map((c) => c.id),
      [bChat.id],
    )
    assert.equal(r.store.getSnapshot().messages[aChat.id], undefined)
    assert.equal(r.storage.getItem(`zelk.cache.chats.${a.userId}`), null)
  })

  test('a message-cache write that was still waiting', async () => {
    const r = make()
    const u = await session(r)
    const peer = await h.user()
    const direct = await new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch }).direct(u.userId)
    await waitFor(() => r.store.getSnapshot().online, 'online')
    await new TestClient(peer.token, { baseUrl: h.origin, fetch: h.fetch }).send(direct.id, 'hi', 'p1')
    await waitFor(() => (r.store.getSnapshot().messages[direct.id] ?? []).length === 1, 'the message frame')
    await r.clock.advance(400)
    await r.store.signOut()
    await r.clock.advance(10_000)
    assert.deepEqual(zelkKeys(r), [])
  })

  test('an outbox flush whose send answers after sign-out', async () => {
    const r = make({ connect: fakeConnection().connect })
    const u = await session(r)
    const direct = await listedDirect(r, u)
    const held = r.gate.hold('POST', `/chats/${direct.id}/messages`)
    const sending = r.store.actions.sendText(direct.id, 'late')
    await waitFor(() => held.count() === 1, 'the held send')
    await r.store.signOut()
    await h.clearLog()
    held.release()
    await sending
    await settle()
    assert.deepEqual(zelkKeys(r), [])
    assert.deepEqual(r.store.getSnapshot().messages, {})
    assert.deepEqual(r.store.getSnapshot().pending, [])
    assert.deepEqual(
      (await h.log()).filter((e) => e.path === '/chats'),
      [],
      'no refresh for the ended session',
    )
  })

  test('an upload journal write that lands after sign-out', async () => {
    const r = make({ connect: fakeConnection().connect })
    const u = await session(r)
    const direct = await listedDirect(r, u)
    await h.control('POST', 'net/rules', { method: 'PUT', path: '/upload-parts/*', action: 'hang' })
    try {
      const blob = new Blob([new Uint8Array(6 * 1024 * 1024)])
      void r.store.actions.sendFile(direct.id, { uri: 'blob:big', name: 'big.bin', mime: 'x/y', blob }, 'file')
      await waitFor(() => r.storage.getItem(`zelk.uploads.${u.userId}`) !== null, 'the upload journalled')
      await waitFor(() => Object.keys(r.store.getSnapshot().uploadProgress).length === 1, 'the upload under way')
      await r.store.signOut()
      await settle(10)
      assert.deepEqual(zelkKeys(r), [])
      assert.deepEqual(r.store.getSnapshot().uploadProgress, {})
    } finally {
      await h.control('DELETE', 'net/rules')
    }
  })
})
