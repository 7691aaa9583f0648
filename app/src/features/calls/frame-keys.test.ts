import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import type { ClientFrame } from '@/platform/api/contract/realtime'
import { callKeyLeader, callKeySource, RelayedKeySchedule, type CallFrameKey, type CallPeer } from './frame-keys'
import { callIdentity, parseCallIdentity } from './identity'

const U = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`
const A = callIdentity(U(1), 'devAAAAAAAAA')
const B = callIdentity(U(2), 'devBBBBBBBBB')
const C = callIdentity(U(3), 'devCCCCCCCCC')
const peer = (identity: string, joinedAt: number | null): CallPeer => ({ identity, joinedAt })
const key = (generation: number, fill = 'k'): CallFrameKey => ({ generation, index: generation % 16, key: fill.repeat(43) })

describe('call identities', () => {
  const CASES: [string, unknown, { userId: string; device: string } | null][] = [
    ['plain', A, { userId: U(1), device: 'devAAAAAAAAA' }],
    ['upper-case hex', `${U(1).toUpperCase()}.abcdef`, { userId: U(1).toUpperCase(), device: 'abcdef' }],
    ['split at the last dot', `${U(1)}.x.abcdefg`, null],
    ['short user id', `${U(1).slice(1)}.abcdef`, null],
    ['non-hex user id', `${U(1).replace('4', 'g')}.abcdef`, null],
    ['5-char tag', `${U(1)}.abcde`, null],
    ['33-char tag', `${U(1)}.${'a'.repeat(33)}`, null],
    ['tag with a plus', `${U(1)}.abc+def`, null],
    ['leading dot', '.abcdef', null],
    ['no dot', U(1), null],
    ['not a string', 42, null],
  ]
  for (const [name, input, want] of CASES) test(name, () => assert.deepEqual(parseCallIdentity(input), want))
})

describe('callKeyLeader', () => {
  const CASES: [string, CallPeer[], string | null][] = [
    ['none', [], null],
    ['earliest join', [peer(B, 2000), peer(A, 3000)], B],
    ['equal millisecond: identity order', [peer(B, 1000), peer(A, 1000)], A],
    ['milliseconds within one second decide', [peer(A, 1_000_900), peer(B, 1_000_100)], B],
    ['a peer without a join time never leads', [peer(A, null), peer(B, 5000)], B],
    ['nobody with a join time', [peer(A, null), peer(B, null)], null],
  ]
  for (const [name, peers, want] of CASES) test(name, () => assert.equal(callKeyLeader(peers), want))

  test('every observer picks the same leader whatever order it lists the peers in', () => {
    const peers = [peer(C, 1000), peer(A, 1000), peer(B, null), peer(callIdentity(U(4), 'devDDDDDDDDD'), 999)]
    const leaders = new Set([peers, [...peers].reverse(), [peers[2]!, peers[0]!, peers[3]!, peers[1]!]].map(callKeyLeader))
    assert.deepEqual([...leaders], [callIdentity(U(4), 'devDDDDDDDDD')])
  })
})

describe('RelayedKeySchedule', () => {
  const counter = () => {
    let n = 0
    return () => String(n++).padStart(43, 'x')
  }

  test('the leader alone makes generation 0 for nobody, then generation 1 for a newcomer only', () => {
    const s = new RelayedKeySchedule(A, counter())
    assert.deepEqual(s.membershipChanged([peer(A, 1)]), { key: { generation: 0, index: 0, key: '0'.padStart(43, 'x') }, to: [] })
    assert.equal(s.resend([peer(A, 1)]), null, 'nothing to resend with no other peer')
    const next = s.membershipChanged([peer(A, 1), peer(B, 2)])
    assert.deepEqual(next, { key: { generation: 1, index: 1, key: '1'.padStart(43, 'x') }, to: [B] })
    assert.deepEqual(s.resend([peer(A, 1), peer(B, 2)]), next)
  })

  test('a non-leader makes nothing and resends nothing', () => {
    const s = new RelayedKeySchedule(B, counter())
    assert.equal(s.membershipChanged([peer(A, 1), peer(B, 2)]), null)
    assert.ok(s.received(A, key(0), [peer(A, 1), peer(B, 2)]))
    assert.equal(s.resend([peer(A, 1), peer(B, 2)]), null)
  })

  test('generation 17 goes to slot 1', () => {
    const s = new RelayedKeySchedule(A, counter())
    s.current = key(16)
    assert.equal(s.membershipChanged([peer(A, 1), peer(B, 2)])!.key.index, 1)
  })

  // A non-leader B holding generation 5; C led before and A leads now.
  const peers = [peer(A, 1), peer(B, 2), peer(C, 3)]
  const CASES: [name: string, from: string, got: CallFrameKey, taken: boolean][] = [
    ['newer from a former leader', C, key(6), true],
    ['same generation from a former leader', C, key(5), false],
    ['older from a former leader', C, key(4), false],
    ['older from the present leader', A, key(3), true],
    ['from a stranger', callIdentity(U(9), 'devZZZZZZZZZ'), key(9), false],
    ['index not matching the generation', A, { generation: 6, index: 5, key: 'k'.repeat(43) }, false],
    ['generation not a number', A, { generation: 'x' as unknown as number, index: NaN, key: 'k'.repeat(43) }, false],
  ]
  for (const [name, from, got, taken] of CASES) {
    test(`received: ${name}`, () => {
      const s = new RelayedKeySchedule(B, counter())
      s.current = key(5)
      assert.equal(s.received(from, got, peers), taken)
      assert.deepEqual(s.current, taken ? got : key(5))
    })
  }

  test('a non-leader that becomes leader continues from the last key it holds', () => {
    const s = new RelayedKeySchedule(B, counter())
    assert.ok(s.received(A, key(7), [peer(A, 1), peer(B, 2), peer(C, 3)]))
    const made = s.membershipChanged([peer(B, 2), peer(C, 3)])
    assert.equal(made!.key.generation, 8)
    assert.deepEqual(made!.to, [C])
  })
})

/** A key source of one participant with a fake clock and a record of what it sent and installed. */
function participant(identity: string, peers: () => CallPeer[], callId = 'call-1') {
  let now = 1_000_000
  let byte = 0
  const sent: ClientFrame[] = []
  const installed: CallFrameKey[] = []
  const source = callKeySource({
    chatId: 'chat-1',
    callId,
    identity,
    send: (f) => sent.push(f),
    peers,
    install: (k) => installed.push(k),
    random: (n) => new Uint8Array(n).fill(byte++),
    now: () => now,
  })
  return { source, sent, installed, advance: (ms: number) => (now += ms) }
}

/** The frame the server delivers to `to` for a sent frame. */
const delivered = (f: ClientFrame, to: string, from = (f as { identity: string }).identity) => {
  const { chatId, callId, generation, key } = f as Extract<ClientFrame, { type: 'call_key' }>
  return { type: 'call_key', chatId, callId, from, to, generation, key }
}

describe('RelayedCallKeys', () => {
  test('rotation on join and leave: the leader installs first, then sends to the others only', () => {
    let members = [peer(A, 10)]
    const a = participant(A, () => members)
    assert.equal(a.source.kind, 'relayed')
    a.source.membershipChanged(members)
    assert.equal(a.installed.length, 1)
    assert.equal(a.installed[0]!.generation, 0)
    assert.match(a.installed[0]!.key, /^[A-Za-z0-9_-]{43}$/)
    assert.deepEqual(a.sent, [], 'alone: nothing sent')

    members = [peer(A, 10), peer(B, 20)]
    a.source.membershipChanged(members)
    members = [peer(A, 10), peer(B, 20), peer(C, 30)]
    a.source.membershipChanged(members)
    members = [peer(A, 10), peer(C, 30)]
    a.source.membershipChanged(members)
    assert.deepEqual(
      a.sent.map((f) => [(f as { generation: number }).generation, (f as { to: string[] }).to]),
      [
        [1, [B]],
        [2, [B, C]],
        [3, [C]],
      ],
    )
    assert.deepEqual(
      a.installed.map((k) => k.generation),
      [0, 1, 2, 3],
    )
    assert.deepEqual(a.sent[0], {
      type: 'call_key',
      chatId: 'chat-1',
      callId: 'call-1',
      identity: A,
      to: [B],
      generation: 1,
      key: a.installed[1]!.key,
    })
    assert.equal(new Set(a.installed.map((k) => k.key)).size, 4, 'every generation has a fresh key')
  })

  test('the leader leaves: the next one rotates from the generation it holds', () => {
    const members = [peer(A, 10), peer(B, 20), peer(C, 30)]
    const a = participant(A, () => members)
    const b = participant(B, () => members)
    const c = participant(C, () => members)
    a.source.membershipChanged(members)
    const frame = a.sent[0]!
    b.source.onSocketEvent(delivered(frame, B))
    c.source.onSocketEvent(delivered(frame, C))
    const rest = [peer(B, 20), peer(C, 30)]
    members.splice(0, 3, ...rest)
    b.source.membershipChanged(rest)
    c.source.membershipChanged(rest)
    assert.equal(c.sent.length, 0)
    assert.equal(b.sent.length, 1)
    c.source.onSocketEvent(delivered(b.sent[0]!, C))
    assert.deepEqual(
      c.installed.map((k) => k.generation),
      [0, 1],
    )
    assert.deepEqual(b.installed.at(-1), c.installed.at(-1))
  })

  test('the 20-second resend on the fake clock', () => {
    const members = [peer(A, 10), peer(B, 20)]
    const a = participant(A, () => members)
    a.source.membershipChanged(members)
    a.advance(19_999)
    a.source.tick()
    assert.equal(a.sent.length, 1, 'within 20 s of the start nothing is resent')
    a.advance(1)
    a.source.tick()
    assert.equal(a.sent.length, 2)
    assert.deepEqual(a.sent[1], a.sent[0])
    a.advance(10_000)
    a.source.tick()
    assert.equal(a.sent.length, 2, 'within 20 s of the last resend nothing is resent')

    const alone = participant(A, () => [peer(A, 10)])
    alone.source.membershipChanged([peer(A, 10)])
    alone.advance(60_000)
    alone.source.tick()
    assert.deepEqual(alone.sent, [], 'a leader with nobody else resends nothing')
  })

  test('a late key: a newer generation is installed, the delayed older one is not', () => {
    const members = [peer(A, 10), peer(B, 20), peer(C, 30)]
    const b = participant(B, () => members)
    const frame = (generation: number, from: string) => ({
      type: 'call_key',
      callId: 'call-1',
      from,
      to: B,
      generation,
      key: String(generation).padStart(43, 'q'),
    })
    b.source.onSocketEvent(frame(3, C))
    b.source.onSocketEvent(frame(2, C))
    assert.deepEqual(
      b.installed.map((k) => k.generation),
      [3],
    )
    b.source.onSocketEvent(frame(1, A))
    assert.deepEqual(
      b.installed.map((k) => k.generation),
      [3, 1],
      "the leader's key is taken at any generation",
    )
  })

  const good = { type: 'call_key', chatId: 'other-chat', callId: 'call-1', from: A, to: B, generation: 17, key: 'k'.repeat(43) }
  const FRAMES: [string, Record<string, unknown>, boolean][] = [
    ['good (chat id not compared)', good, true],
    ['another frame type', { ...good, type: 'call' }, false],
    ['another call', { ...good, callId: 'call-2' }, false],
    ['addressed to another identity', { ...good, to: C }, false],
    ['addressed as a list', { ...good, to: [B] }, false],
    ['from a sender not in the call', { ...good, from: callIdentity(U(8), 'devYYYYYYYYY') }, false],
    ['a 42-character key', { ...good, key: 'k'.repeat(42) }, false],
    ['a key with a plus', { ...good, key: `${'k'.repeat(42)}+` }, false],
    ['a generation that is not a number', { ...good, generation: '17' }, false],
  ]
  for (const [name, frame, taken] of FRAMES) {
    test(`onSocketEvent: ${name}`, () => {
      const b = participant(B, () => [peer(A, 10), peer(B, 20)])
      b.source.onSocketEvent(frame)
      assert.deepEqual(b.installed, taken ? [{ generation: 17, index: 1, key: 'k'.repeat(43) }] : [])
    })
  }
})
