// The realtime connection's state machine with a fake socket and a fake clock.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { ServerEvent } from './contract/realtime'
import { DEAD_AFTER_MS, PING_AFTER_MS, PROBE_WAIT_MS, connectRealtime, type NetworkEvents, type SocketLike, type Timers } from './realtime'

class FakeClock implements Timers {
  now = 0
  private timers: { at: number; fn: () => void; id: number }[] = []
  private next = 1
  setTimeout(fn: () => void, ms: number) {
    const id = this.next++
    this.timers.push({ at: this.now + ms, fn, id })
    return id
  }
  clearTimeout(id: unknown) {
    this.timers = this.timers.filter((t) => t.id !== id)
  }
  /** Moves time forward, running each timer that falls due, in order. */
  advance(ms: number) {
    const end = this.now + ms
    for (;;) {
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0]
      if (!due) break
      this.timers = this.timers.filter((t) => t !== due)
      this.now = due.at
      due.fn()
    }
    this.now = end
  }
  get pending() {
    return this.timers.length
  }
}

class FakeSocket implements SocketLike {
  static all: FakeSocket[] = []
  readyState = 0
  sent: string[] = []
  onopen: SocketLike['onopen'] = null
  onmessage: SocketLike['onmessage'] = null
  onclose: SocketLike['onclose'] = null
  onerror: SocketLike['onerror'] = null
  /** The server behind it has stopped: it answers nothing (and the socket does not notice). */
  frozen = false
  constructor(readonly url: string) {
    FakeSocket.all.push(this)
  }
  send(data: string) {
    this.sent.push(data)
    if (!this.frozen && JSON.parse(data).type === 'ping') this.frame('{"type":"pong"}')
  }
  get pings() {
    return this.sent.filter((x) => JSON.parse(x).type === 'ping').length
  }
  close() {
    this.drop(1005, '')
  }
  // the server's side
  open() {
    this.readyState = 1
    this.onopen?.({})
  }
  frame(data: unknown) {
    this.onmessage?.({ data })
  }
  drop(code: number, reason: string) {
    if (this.readyState === 3) return
    this.readyState = 3
    this.onclose?.({ code, reason })
  }
}

/** The page's online and offline events. */
class FakeNetwork implements NetworkEvents {
  readonly listeners = new Map<string, Set<() => void>>()
  addEventListener(type: string, listener: () => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set())
    this.listeners.get(type)!.add(listener)
  }
  removeEventListener(type: string, listener: () => void) {
    this.listeners.get(type)?.delete(listener)
  }
  fire(type: 'online' | 'offline') {
    for (const l of [...(this.listeners.get(type) ?? [])]) l()
  }
  get count() {
    return [...this.listeners.values()].reduce((n, set) => n + set.size, 0)
  }
}

function setup(probe?: () => Promise<boolean>) {
  FakeSocket.all = []
  const network = new FakeNetwork()
  const clock = new FakeClock()
  const events: ServerEvent[] = []
  const online: boolean[] = []
  let ended = 0
  const conn = connectRealtime(
    'tok-1',
    (e) => events.push(e),
    (o) => online.push(o),
    () => ended++,
    { url: 'wss://example.test/ws', WebSocket: FakeSocket, timers: clock, network, probe },
  )
  const last = () => FakeSocket.all.at(-1)!
  /** Ms from now until the next socket is created (advancing 1 ms at a time, bounded). */
  const untilNextSocket = () => {
    const before = FakeSocket.all.length
    for (let ms = 1; ms <= 60_000; ms++) {
      clock.advance(1)
      if (FakeSocket.all.length > before) return ms
    }
    return null
  }
  return { clock, network, events, online, conn, last, untilNextSocket, ended: () => ended }
}

describe('connectRealtime', () => {
  test('opens at once and authenticates first', () => {
    const s = setup()
    assert.equal(FakeSocket.all.length, 1)
    assert.equal(s.last().url, 'wss://example.test/ws')
    s.last().open()
    assert.deepEqual(
      s.last().sent.map((x) => JSON.parse(x)),
      [{ type: 'auth', token: 'tok-1' }],
    )
  })

  test('hello marks online before the handler sees it; every frame reaches the handler', () => {
    const s = setup()
    const order: string[] = []
    FakeSocket.all = []
    connectRealtime(
      't',
      (e) => order.push(`event:${e.type}`),
      (o) => order.push(`online:${o}`),
      undefined,
      {
        WebSocket: FakeSocket,
        timers: s.clock,
        url: 'wss://x/ws',
      },
    )
    const ws = FakeSocket.all[0]!
    ws.open()
    ws.frame(JSON.stringify({ type: 'hello' }))
    ws.frame(JSON.stringify({ type: 'chat', chatId: 'c1' }))
    ws.drop(1006, '')
    assert.deepEqual(order, ['online:true', 'event:hello', 'event:chat', 'online:false'])
  })

  test('frames that are not JSON objects with a type are dropped and the socket stays', () => {
    const s = setup()
    s.last().open()
    for (const bad of ['not json', '[1]', 'null', '{"no":"type"}', new Uint8Array([1])]) s.last().frame(bad)
    s.last().frame('{"type":"devices"}')
    assert.deepEqual(s.events, [{ type: 'devices' }])
    assert.equal(FakeSocket.all.length, 1)
    assert.equal(s.clock.pending, 1, 'no reopen waits: only the listening for the server')
  })

  test('after drops the waits are 2, 4, 8, 16, then 30 s', () => {
    const s = setup()
    const waits: (number | null)[] = []
    for (let i = 0; i < 6; i++) {
      s.last().drop(1006, '')
      waits.push(s.untilNextSocket())
    }
    assert.deepEqual(waits, [2000, 4000, 8000, 16000, 30000, 30000])
  })

  test('an open starts the sequence again', () => {
    const s = setup()
    for (let i = 0; i < 3; i++) {
      s.last().drop(1006, '')
      s.untilNextSocket()
    }
    s.last().open()
    s.last().drop(1006, '')
    assert.equal(s.untilNextSocket(), 2000)
  })

  test('send answers true only while the socket is open; frames are lost otherwise', () => {
    const s = setup()
    const frame = { type: 'read', chatId: 'c', seq: 3 } as const
    assert.equal(s.conn.send(frame), false)
    s.last().open()
    assert.equal(s.conn.send(frame), true)
    assert.deepEqual(JSON.parse(s.last().sent.at(-1)!), frame)
    s.last().drop(1006, '')
    assert.equal(s.conn.send(frame), false)
  })

  test('reconnect reopens 500 ms later, from open or from waiting', () => {
    const s = setup()
    s.last().open()
    s.conn.reconnect()
    assert.equal(s.untilNextSocket(), 500)
    s.last().drop(1006, '')
    s.clock.advance(100) // waiting out the 2 s
    s.conn.reconnect()
    assert.equal(s.untilNextSocket(), 500)
  })

  test('close ends it for good', () => {
    const s = setup()
    s.last().open()
    s.conn.close()
    s.conn.reconnect()
    s.clock.advance(120_000)
    assert.equal(FakeSocket.all.length, 1)
    assert.equal(s.conn.send({ type: 'read', chatId: 'c', seq: 1 }), false)
    assert.equal(s.ended(), 0)
  })

  test('close while waiting cancels the reopen', () => {
    const s = setup()
    s.last().drop(1006, '')
    s.conn.close()
    s.clock.advance(120_000)
    assert.equal(FakeSocket.all.length, 1)
  })

  const CLOSES: [name: string, code: number, reason: string, ends: boolean][] = [
    ['end-1 session ended', 4001, 'session ended', true],
    ['end-2 bad token', 4001, 'bad token', true],
    ['end-3 4001 other reason', 4001, 'server restart', false],
    ['end-4 reason case differs', 4001, 'Bad token', false],
    ['end-5 other code, same reason', 4000, 'bad token', false],
    ['end-6 abnormal', 1006, '', false],
  ]
  for (const [name, code, reason, ends] of CLOSES) {
    test(name, () => {
      const s = setup()
      s.last().open()
      s.last().frame('{"type":"hello"}')
      s.last().drop(code, reason)
      assert.deepEqual(s.online, [true, false])
      assert.equal(s.ended(), ends ? 1 : 0)
      assert.equal(s.untilNextSocket(), ends ? null : 2000)
    })
  }

  test('a late event of a replaced socket changes nothing', () => {
    const s = setup()
    const old = s.last()
    old.open()
    s.conn.reconnect()
    s.untilNextSocket()
    old.frame('{"type":"hello"}')
    old.onclose?.({ code: 4001, reason: 'bad token' })
    assert.deepEqual(s.events, [])
    assert.equal(s.ended(), 0)
  })

  test('the network going away reports offline at once, lets the socket go, and its return reopens in 500 ms', () => {
    const s = setup()
    const first = s.last()
    first.open()
    first.frame('{"type":"hello"}')
    // The socket itself never notices: it stays open until the page is told.
    s.network.fire('offline')
    assert.deepEqual(s.online, [true, false])
    assert.equal(first.readyState, 3, 'the old socket is closed')
    assert.equal(s.conn.send({ type: 'read', chatId: 'c', seq: 1 }), false)
    // Opening while the network is gone fails; the back-off goes on.
    assert.equal(s.untilNextSocket(), 2000)
    s.last().drop(1006, '')
    s.clock.advance(1000)
    s.network.fire('online')
    assert.equal(s.untilNextSocket(), 500)
    s.last().open()
    s.last().frame('{"type":"hello"}')
    assert.equal(s.online.at(-1), true)
    assert.equal(s.ended(), 0)
  })

  test('a wrong warning costs one reopen: the fresh socket says hello and the connection is online again', () => {
    const s = setup()
    s.last().open()
    s.last().frame('{"type":"hello"}')
    s.network.fire('offline')
    s.untilNextSocket()
    s.last().open()
    s.last().frame('{"type":"hello"}')
    assert.deepEqual(s.online, [true, false, true])
    assert.equal(FakeSocket.all.length, 2)
  })

  test('the network coming back leaves an online connection alone; close stops listening', () => {
    const s = setup()
    s.last().open()
    s.last().frame('{"type":"hello"}')
    s.network.fire('online')
    s.clock.advance(60_000)
    assert.equal(FakeSocket.all.length, 1)
    assert.equal(s.last().readyState, 1)
    s.conn.close()
    assert.equal(s.network.count, 0)
  })
  describe('a server that goes quiet', () => {
    /** An open socket whose server said hello. */
    const online = () => {
      const s = setup()
      s.last().open()
      s.last().frame('{"type":"hello"}')
      return s
    }

    test('is asked with a ping after 15 s of silence; its pong keeps the connection and reaches no handler', () => {
      const s = online()
      s.clock.advance(PING_AFTER_MS - 1)
      assert.equal(s.last().pings, 0)
      s.clock.advance(1)
      assert.equal(s.last().pings, 1)
      s.clock.advance(10 * 60_000)
      assert.equal(FakeSocket.all.length, 1)
      assert.deepEqual(s.online, [true])
      assert.deepEqual(s.events, [{ type: 'hello' }])
    })

    test('any frame counts as an answer: frames every 10 s need no ping, even from a server that answers none', () => {
      const s = online()
      s.last().frozen = true
      for (let i = 0; i < 12; i++) {
        s.clock.advance(10_000)
        s.last().frame('{"type":"stories"}')
      }
      assert.equal(s.last().pings, 0)
      assert.deepEqual(s.online, [true])
    })

    test('stopped: offline 25 s after its last frame, the silent socket let go, and a new one opened after the back-off', () => {
      const s = online()
      const stopped = s.last()
      s.clock.advance(5_000)
      stopped.frame('{"type":"devices"}')
      stopped.frozen = true
      s.clock.advance(DEAD_AFTER_MS - 1)
      assert.deepEqual(s.online, [true], 'still online 1 ms before the deadline')
      assert.equal(stopped.pings, 1)
      s.clock.advance(1)
      assert.deepEqual(s.online, [true, false])
      assert.equal(stopped.readyState, 3, 'the silent socket is closed')
      assert.equal(s.conn.send({ type: 'read', chatId: 'c', seq: 1 }), false)
      // Its close, whenever it comes, changes nothing.
      stopped.onclose?.({ code: 1006, reason: '' })
      assert.equal(s.untilNextSocket(), 2000)
      assert.deepEqual(s.online, [true, false])
      s.last().open()
      s.last().frame('{"type":"hello"}')
      assert.deepEqual(s.online, [true, false, true])
      assert.equal(s.ended(), 0)
    })

    test('a server that knows no ping is kept while it answers over HTTPS, and dropped once it does not', async () => {
      let answer: 'yes' | 'error status' | 'hang' = 'yes'
      let asked = 0
      const s = setup(() => {
        asked++
        if (answer === 'hang') return new Promise<boolean>(() => {})
        return Promise.resolve(answer === 'yes' || answer === 'error status')
      })
      s.last().open()
      s.last().frame('{"type":"hello"}')
      const quiet = s.last()
      quiet.frozen = true
      const flush = () => new Promise<void>((resolve) => setImmediate(resolve))
      for (const a of ['yes', 'error status'] as const) {
        answer = a
        s.clock.advance(DEAD_AFTER_MS)
        await flush()
      }
      assert.equal(asked, 2)
      assert.deepEqual(s.online, [true], 'a quiet hour with a server that answers HTTPS stays online')
      assert.equal(FakeSocket.all.length, 1)
      answer = 'hang'
      s.clock.advance(DEAD_AFTER_MS + PROBE_WAIT_MS - 1)
      await flush()
      assert.deepEqual(s.online, [true], 'still online 1 ms before the probe gives up')
      s.clock.advance(1)
      assert.deepEqual(s.online, [true, false])
      assert.equal(quiet.readyState, 3)
      // A server that has answered a ping once is judged by its pings alone.
      assert.equal(s.untilNextSocket(), 2000)
      s.last().open()
      s.last().frame('{"type":"hello"}')
      s.clock.advance(PING_AFTER_MS)
      s.last().frozen = true
      asked = 0
      s.clock.advance(DEAD_AFTER_MS)
      assert.equal(asked, 0)
      assert.deepEqual(s.online, [true, false, true, false])
    })

    test('a socket that gets no hello is given up after 25 s; the waits double while no socket opens', () => {
      const s = setup()
      // The handshake never finishes: a stopped server's system still takes the connection.
      assert.equal(s.untilNextSocket(), DEAD_AFTER_MS + 2000)
      assert.equal(FakeSocket.all[0]!.readyState, 3)
      assert.equal(s.untilNextSocket(), DEAD_AFTER_MS + 4000)
      // This one opens (auth sent, which starts the waits again) but the server never says hello.
      s.last().open()
      s.last().frozen = true
      assert.equal(s.untilNextSocket(), DEAD_AFTER_MS + 2000)
      assert.deepEqual(s.online, [])
    })
  })
})
