// A fault run: 300 messages to 3 chats sent the way the page sends them (the app state's outbox, its
// senders and their time-outs) while the test server fails, delays, hangs and drops answers of message
// posts at random (seeded). Afterwards every message is on the server at most once, every message the
// outbox let go is there exactly once, each chat holds them in the order they were written, and
// whatever stays in the outbox is marked failed. The three chats send side by side. A hung post ends only by the sender's own time-out on
// the state's clock: a sender without one leaves this run waiting for the flush.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { startHarness, type Harness } from '../../../../testserver/src/testing.ts'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import type { Message } from '@/platform/api/contract/messages'
import type { RealtimeConnection } from '@/platform/api/realtime'
import { rig } from '../../../test/support/state-fixtures'
import { waitFor } from '../../../../tests/support/wait.mjs'
import { REQUEST_TIMEOUT_MS } from './send'

let h: Harness
before(async () => {
  h = await startHarness()
})
after(() => h.close())

const MESSAGES = 300
const POSTS = '/chats/*/messages'

const offline = (): RealtimeConnection => ({ send: () => false, reconnect: () => {}, close: () => {} })

test('300 messages to 3 chats through failures, delays, hangs and lost answers', async () => {
  const r = rig(h, { connect: offline })
  const me = await h.user('Ana')
  const api = new TestClient(me.token, { baseUrl: h.origin, fetch: h.fetch })
  const chats: string[] = []
  for (const name of ['Bo', 'Cy', 'Di']) chats.push((await api.direct((await h.user(name)).userId)).id)
  await r.store.restore()
  await r.store.signIn(me.token, me.userId)
  await waitFor(async () => {
    await r.store.actions.refreshChats()
    return chats.every((id) => r.store.getSnapshot().chats.some((c) => c.id === id))
  }, 'the three chats listed')
  const outbox = r.store.outbox!
  const sent: Message[] = []
  const seen = new Set<string>()
  r.store.subscribe(() => {
    for (const list of Object.values(r.store.getSnapshot().messages)) {
      for (const m of list) {
        if (seen.has(m.id)) continue
        seen.add(m.id)
        sent.push(m)
      }
    }
  })

  await h.control('POST', 'net/seed', { seed: 20261214 })
  await h.control('POST', 'net/rules', {
    rules: [
      { method: 'POST', path: POSTS, action: 'fail', status: 500, chance: 0.1 },
      { method: 'POST', path: POSTS, action: 'fail', status: 429, chance: 0.05 },
      { method: 'POST', path: POSTS, action: 'fail', status: 403, chance: 0.01 },
      { method: 'POST', path: POSTS, action: 'drop', chance: 0.1 },
      { method: 'POST', path: POSTS, action: 'hang', chance: 0.03 },
      { method: 'POST', path: POSTS, action: 'delay', ms: 900, chance: 0.02 },
      { method: 'POST', path: POSTS, action: 'delay', ms: 30, chance: 0.1 },
    ],
  })
  const hangs = () => h.server.control.net.list().find((rule) => rule.action === 'hang')!.fired

  const written = new Map<string, string[]>(chats.map((c) => [c, []]))
  for (let i = 0; i < MESSAGES; i++) {
    const chatId = chats[i % 3]!
    const clientId = `run-${String(i).padStart(3, '0')}`
    written.get(chatId)!.push(clientId)
    void r.store.actions.sendText(chatId, `message ${i}`, clientId)
  }

  // Back-off waits pass on the fake clock; requests take their real time. Chats send side by side, so
  // hung posts are waited out by moving the clock past the sender's time-out only once every send in
  // flight is a hung one: a post that is merely slow must not time out while the server still takes it.
  let waited = 0
  for (let round = 0; round < 5000; round++) {
    let done = false
    void outbox.flush().then(() => (done = true))
    for (;;) {
      await waitFor(
        () => done || (hangs() > waited && outbox.sendingChats().length === hangs() - waited),
        'the flush to end or every send in flight to hang',
      )
      if (done) break
      waited = hangs()
      await r.clock.advance(REQUEST_TIMEOUT_MS)
    }
    const due = outbox.nextDue()
    if (due === null) break
    await r.clock.advance(Math.max(0, due - r.clock.t))
  }
  const rules = (await h.control('GET', 'net/rules')) as { action: string; status?: number; fired: number }[]
  for (const rule of rules) assert.ok(rule.fired > 0, `the ${rule.action} ${rule.status ?? ''} rule fired`)
  await h.control('DELETE', 'net/rules')

  const left = r.store.getSnapshot().pending
  for (const item of left) assert.ok(item.failed, `${item.clientId} is left without a reason`)
  const failedIds = new Set(left.map((i) => i.clientId))
  await outbox.settled()
  assert.deepEqual(
    JSON.parse(r.storage.getItem(`zelk.outbox.${me.userId}`)!).map((i: { clientId: string }) => i.clientId),
    left.map((i) => i.clientId),
    'the stored outbox holds exactly what is left',
  )

  for (const chatId of chats) {
    const onServer: string[] = []
    for (let before: number | null = null; ;) {
      const page: Message[] = await api.messages(chatId, before)
      onServer.unshift(...page.map((m) => m.clientId))
      if (page.length === 0 || page[0]!.seq === 1) break
      before = page[0]!.seq
    }
    assert.equal(new Set(onServer).size, onServer.length, 'no message is on the server twice')
    const wanted = written.get(chatId)!
    const expected = wanted.filter((id) => !failedIds.has(id) || onServer.includes(id))
    assert.deepEqual(onServer, expected, 'each chat holds its messages once, in the order written')
  }
  assert.equal(sent.length + failedIds.size >= MESSAGES, true)
  assert.equal(new Set(sent.map((m) => m.clientId)).size, sent.length, 'each message was shown sent once')
  assert.ok(sent.length >= MESSAGES * 0.9, `most messages went out (${sent.length})`)
  r.store.dispose()
})
