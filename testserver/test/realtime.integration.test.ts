// The page's realtime connection against the server's "/ws" over real WSS; only the reopen timers
// are fake, so nothing here waits on the wall clock.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { TestClient } from '../src/test-client.ts'
import type { ServerEvent } from '../../app/src/platform/api/contract/realtime.ts'
import {
  DEAD_AFTER_MS,
  PING_AFTER_MS,
  connectRealtime,
  type RealtimeConnection,
  type SocketLike,
  type Timers,
} from '../../app/src/platform/api/realtime.ts'
import { startHarness, type Harness } from '../src/testing.ts'
import { waitFor } from '../../tests/support/wait.mjs'

let h: Harness
before(async () => {
  h = await startHarness()
})
after(() => h.close())

/** Timers that only run when the test says so. */
class HeldTimers implements Timers {
  held: { fn: () => void; ms: number }[] = []
  setTimeout(fn: () => void, ms: number) {
    const t = { fn, ms }
    this.held.push(t)
    return t
  }
  clearTimeout(t: unknown) {
    this.held = this.held.filter((x) => x !== t)
  }
  runAll() {
    const due = this.held
    this.held = []
    for (const t of due) t.fn()
  }
}

/** A connection whose events can be awaited. */
function connect(token: string) {
  const timers = new HeldTimers()
  const events: ServerEvent[] = []
  const waiters: { pred: () => boolean; resolve: () => void }[] = []
  let ended = 0
  const online: boolean[] = []
  const check = () => {
    for (const w of [...waiters]) {
      if (!w.pred()) continue
      waiters.splice(waiters.indexOf(w), 1)
      w.resolve()
    }
  }
  const conn: RealtimeConnection = connectRealtime(
    token,
    (e) => (events.push(e), check()),
    (o) => (online.push(o), check()),
    () => (ended++, check()),
    { url: h.origin.replace(/^http/, 'ws') + '/ws', WebSocket: h.WebSocket as unknown as new (u: string) => SocketLike, timers },
  )
  const until = (pred: () => boolean) =>
    new Promise<void>((resolve) => {
      if (pred()) return resolve()
      waiters.push({ pred, resolve })
    })
  return { conn, timers, events, online, until, ended: () => ended }
}

describe('realtime over WSS', () => {
  test('auth, hello, frames both ways', async () => {
    const u = await h.user()
    const c = connect(u.token)
    await c.until(() => c.online.includes(true))
    assert.equal(c.events[0]?.type, 'hello')
    await h.control('POST', 'push', { userId: u.userId, frame: { type: 'devices' } })
    await c.until(() => c.events.some((e) => e.type === 'devices'))
    assert.equal(c.conn.send({ type: 'delivered', chatId: 'c-none', seq: 1 }), true)
    c.conn.close()
    await c.until(() => c.online.at(-1) === false)
  })

  test('a message sent over REST arrives as a frame for the other member', async () => {
    const a = await h.user()
    const b = await h.user()
    const apiA = new TestClient(a.token, { baseUrl: h.origin, fetch: h.fetch })
    const chat = await apiA.direct(b.userId)
    const c = connect(b.token)
    await c.until(() => c.online.includes(true))
    const sent = await apiA.send(chat.id, 'marhaba', 'cid-1')
    await c.until(() => c.events.some((e) => e.type === 'message'))
    const frame = c.events.find((e) => e.type === 'message')
    assert.deepEqual(frame, { type: 'message', message: sent })
    // a receipt frame from b moves b's marks and reaches a
    c.conn.send({ type: 'read', chatId: chat.id, seq: sent.seq })
    const ca = connect(a.token)
    await ca.until(() => ca.online.includes(true))
    c.conn.send({ type: 'delivered', chatId: chat.id, seq: sent.seq })
    await ca.until(() => ca.events.some((e) => e.type === 'receipt'))
    assert.deepEqual(
      ca.events.find((e) => e.type === 'receipt'),
      {
        type: 'receipt',
        chatId: chat.id,
        userId: b.userId,
        deliveredSeq: 1,
        readSeq: 1,
      },
    )
    c.conn.close()
    ca.conn.close()
  })

  test('a bad token ends the session: 4001 "bad token", nothing reopens', async () => {
    const c = connect('not-a-token')
    await c.until(() => c.ended() === 1)
    assert.deepEqual(c.online, [false])
    assert.equal(c.timers.held.length, 0)
  })

  test('signing out elsewhere ends the session with 4001 "session ended"', async () => {
    const u = await h.user()
    const c = connect(u.token)
    await c.until(() => c.online.includes(true))
    await new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch }).call('POST', '/auth/logout')
    await c.until(() => c.ended() === 1)
    assert.equal(c.timers.held.length, 0)
  })

  test('4001 with another reason reconnects after 2 s and says hello again', async () => {
    const u = await h.user()
    const c = connect(u.token)
    await c.until(() => c.online.includes(true))
    await h.control('POST', 'close-sockets', { code: 4001, reason: 'maintenance', userId: u.userId })
    await c.until(() => c.online.at(-1) === false)
    assert.equal(c.ended(), 0)
    assert.deepEqual(
      c.timers.held.map((t) => t.ms),
      [2000],
    )
    c.timers.runAll()
    await c.until(() => c.online.filter(Boolean).length === 2)
    c.conn.close()
  })

  test('a ping is answered with a pong: the dead-peer deadline gives way to the next ping', async () => {
    const u = await h.user()
    const c = connect(u.token)
    await c.until(() => c.online.includes(true))
    const held = () => c.timers.held.map((t) => t.ms)
    assert.deepEqual(held(), [PING_AFTER_MS])
    c.timers.runAll()
    assert.deepEqual(held(), [DEAD_AFTER_MS - PING_AFTER_MS], 'the ping is out, the deadline runs')
    await waitFor(() => held().length === 1 && held()[0] === PING_AFTER_MS, 'the pong')
    assert.deepEqual(c.online, [true])
    assert.ok(!c.events.some((e) => e.type === 'pong'), "the pong is the connection's own")
    const frames = (await h.control('GET', 'frames')) as { userId: string; frame: { type: string } }[]
    assert.ok(!frames.some((f) => f.userId === u.userId), 'pings are not recorded as frames')
    c.conn.close()
  })
})
