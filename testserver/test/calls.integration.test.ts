// Group calls on the server: who may join a chat's call and with which rights, and the relay of frame
// keys, which names the sender by the connection that joined and reaches only participants of the call.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { TestClient } from '../src/test-client.ts'
import type { ServerEvent } from '../../app/src/platform/api/contract/realtime.ts'
import { ApiError } from '../../app/src/platform/api/errors.ts'
import { callsResource } from '../../app/src/platform/api/resources/calls.ts'
import { startHarness, type Harness } from '../src/testing.ts'
import { waitFor } from '../../tests/support/wait.mjs'
import { listen } from './frames.ts'

let h: Harness
before(async () => {
  h = await startHarness()
})
after(() => h.close())

const apiOf = (token: string) => new TestClient(token, { baseUrl: h.origin, fetch: h.fetch })
const status = (n: number, code?: string) => (e: unknown) =>
  e instanceof ApiError && e.status === n && (code === undefined || e.code === code)
const KEY = 'k'.repeat(43)

/** A group of Ana (owner), Bo and Cy, and Dee who is in no chat with them. */
async function group() {
  const [ana, bo, cy, dee] = await Promise.all(['Ana', 'Bo', 'Cy', 'Dee'].map((n) => h.user(n)))
  const chat = await apiOf(ana!.token).group('Call', [bo!.userId, cy!.userId])
  return { ana: ana!, bo: bo!, cy: cy!, dee: dee!, chatId: chat.id }
}

describe('joining a call', () => {
  test('members join one call with their own identity; the running call is listed', async () => {
    const { ana, bo, dee, chatId } = await group()
    const calls = (token: string) => callsResource(apiOf(token))
    assert.equal(await calls(ana.token).liveCallId(chatId), null)
    const a = await calls(ana.token).join(chatId, 'video', 'devAAAAAAAAA')
    assert.equal(a.identity, `${ana.userId}.devAAAAAAAAA`)
    assert.equal(a.canPublish, true)
    assert.match(a.url, /^wss:\/\//)
    assert.ok(a.token.length > 20)
    const b = await calls(bo.token).join(chatId, 'audio', 'devBBBBBBBBB')
    assert.equal(b.call.id, a.call.id, 'the second member joins the running call')
    assert.notEqual(b.token, a.token)
    assert.equal(await calls(bo.token).liveCallId(chatId), a.call.id)
    await assert.rejects(calls(dee.token).join(chatId, 'video', 'devDDDDDDDDD'), status(404, 'not_found'))
    await assert.rejects(calls(dee.token).liveCallId(chatId), status(404, 'not_found'))

    await h.control('POST', 'calls/media', { url: 'wss://media.test.invalid' })
    assert.equal((await calls(ana.token).join(chatId, 'video', 'devAAAAAAAAA')).url, 'wss://media.test.invalid')
    await h.control('POST', 'calls/media', {})
    assert.deepEqual(await h.control('POST', 'calls/end', { chatId }), { ended: true })
    assert.equal(await calls(ana.token).liveCallId(chatId), null)
  })

  test('a member an admin muted may only listen and watch', async () => {
    const { ana, bo, chatId } = await group()
    await apiOf(ana.token).updateMember(chatId, bo.userId, { mutedMinutes: 30 })
    assert.equal((await callsResource(apiOf(bo.token)).join(chatId, 'video', 'devBBBBBBBBB')).canPublish, false)
    assert.equal((await callsResource(apiOf(ana.token)).join(chatId, 'video', 'devAAAAAAAAA')).canPublish, true)
  })

  const BAD: [name: string, body: unknown, code: number][] = [
    ['no device', { media: 'video' }, 400],
    ['a device tag of 5 characters', { media: 'video', device: 'abcde' }, 400],
    ['a device tag with a dot', { media: 'video', device: 'abc.defg' }, 400],
    ['another medium', { media: 'screen', device: 'devAAAAAAAAA' }, 400],
  ]
  for (const [name, body, code] of BAD) {
    test(`refused: ${name}`, async () => {
      const { ana, chatId } = await group()
      const res = await h.fetch(`${h.origin}/chats/${chatId}/call`, {
        method: 'POST',
        headers: { authorization: `Bearer ${ana.token}`, 'content-type': 'application/json' },
        body: JSON.stringify(body),
      })
      assert.equal(res.status, code)
    })
  }

  test('a direct chat has no group call', async () => {
    const ana = await h.user('Ana')
    const bo = await h.user('Bo')
    const direct = await apiOf(ana.token).direct(bo.userId)
    await assert.rejects(callsResource(apiOf(ana.token)).join(direct.id, 'video', 'devAAAAAAAAA'), status(403, 'forbidden'))
  })
})

type Listener = Awaited<ReturnType<typeof listen>>
const keysOf = (s: Listener) => s.frames.filter((f) => f.type === 'call_key') as Extract<ServerEvent, { type: 'call_key' }>[]

/**
 * Sends frames on their sockets and waits until the server has handled every one of them and each
 * listener has received a marker pushed afterwards: whatever they caused has arrived by then.
 */
async function sendAndSettle(sends: [Listener, unknown][], listeners: [Listener, string][]) {
  const before = ((await h.control('GET', 'frames')) as unknown[]).length
  for (const [socket, frame] of sends) socket.send(frame)
  await waitFor(async () => ((await h.control('GET', 'frames')) as unknown[]).length >= before + sends.length, 'the frames handled', 30_000)
  const marker = { type: 'marker', n: before }
  for (const [, userId] of listeners) await h.control('POST', 'push', { userId, frame: marker })
  for (const [socket] of listeners) await socket.until((f) => (f as { n?: number }).n === before)
}

describe('the key relay', () => {
  test('each named participant of the call gets one copy from the identity its sender joined with', async () => {
    const { ana, bo, cy, dee, chatId } = await group()
    const a = await callsResource(apiOf(ana.token)).join(chatId, 'video', 'devAAAAAAAAA')
    const b = await callsResource(apiOf(bo.token)).join(chatId, 'video', 'devBBBBBBBBB')
    const [sa, sb, sc, sd] = await Promise.all([ana, bo, cy, dee].map((u) => listen(h, u.token)))
    const all: [Listener, string][] = [
      [sa!, ana.userId],
      [sb!, bo.userId],
      [sc!, cy.userId],
      [sd!, dee.userId],
    ]
    // Cy is a member who has not joined, Dee a stranger: neither gets a copy, nor does the sender.
    const cyIdentity = `${cy.userId}.devCCCCCCCCC`
    const deeIdentity = `${dee.userId}.devDDDDDDDDD`
    const frame = (identity: string, to: string[], more: Record<string, unknown> = {}) => ({
      type: 'call_key',
      chatId,
      callId: a.call.id,
      identity,
      to,
      generation: 1,
      key: KEY,
      ...more,
    })
    await sendAndSettle([[sa!, frame(a.identity, [b.identity, cyIdentity, deeIdentity, a.identity, b.identity])]], all)
    assert.deepEqual(keysOf(sb!), [
      { type: 'call_key', chatId, callId: a.call.id, from: a.identity, to: b.identity, generation: 1, key: KEY },
    ])
    for (const s of [sa!, sc!, sd!]) assert.deepEqual(keysOf(s), [])

    await sendAndSettle(
      [
        // Bo's connection claiming Ana's identity.
        [sb!, frame(a.identity, [b.identity, a.identity], { generation: 9 })],
        // Dee, not in the call, with a made-up identity of hers.
        [sd!, frame(deeIdentity, [a.identity, b.identity], { generation: 9 })],
        // Another call, another chat of the call, a short key, a negative generation, a list of recipients in place of one.
        [sa!, frame(a.identity, [b.identity], { callId: 'no-such-call' })],
        [sa!, frame(a.identity, [b.identity], { chatId: 'another-chat' })],
        [sa!, frame(a.identity, [b.identity], { key: KEY.slice(1) })],
        [sa!, frame(a.identity, [b.identity], { generation: -1 })],
        [sa!, frame(a.identity, [[b.identity]] as unknown as string[])],
      ],
      all,
    )
    assert.equal(keysOf(sa!).length + keysOf(sb!).length + keysOf(sc!).length + keysOf(sd!).length, 1, 'only the first copy')
    for (const s of [sa!, sb!, sc!, sd!]) s.ws.close()
  })

  test('another session of the same user cannot send as the identity the first one joined with', async () => {
    const { ana, bo, chatId } = await group()
    const a = await callsResource(apiOf(ana.token)).join(chatId, 'video', 'devAAAAAAAAA')
    const b = await callsResource(apiOf(bo.token)).join(chatId, 'video', 'devBBBBBBBBB')
    // Bo signed in a second time: another session of his account.
    const second = await h.control('POST', 'users', { phone: bo.phone })
    assert.equal(second.userId, bo.userId)
    const [sa, s2, sb] = await Promise.all([ana.token, second.token, bo.token].map((t) => listen(h, t)))
    const frame = (generation: number) => ({
      type: 'call_key',
      chatId,
      callId: a.call.id,
      identity: b.identity,
      to: [a.identity],
      generation,
      key: KEY,
    })
    await sendAndSettle(
      [
        [s2!, frame(5)],
        [sb!, frame(6)],
      ],
      [[sa!, ana.userId]],
    )
    assert.deepEqual(
      keysOf(sa!).map((f) => [f.from, f.generation]),
      [[b.identity, 6]],
    )
    for (const s of [sa!, s2!, sb!]) s.ws.close()
  })

  test('a participant removed from the chat no longer gets keys', async () => {
    const { ana, bo, cy, chatId } = await group()
    const a = await callsResource(apiOf(ana.token)).join(chatId, 'video', 'devAAAAAAAAA')
    const b = await callsResource(apiOf(bo.token)).join(chatId, 'video', 'devBBBBBBBBB')
    const c = await callsResource(apiOf(cy.token)).join(chatId, 'video', 'devCCCCCCCCC')
    await apiOf(ana.token).removeMember(chatId, bo.userId)
    const [sa, sb, sc] = await Promise.all([ana.token, bo.token, cy.token].map((t) => listen(h, t)))
    const frame = {
      type: 'call_key',
      chatId,
      callId: a.call.id,
      identity: a.identity,
      to: [b.identity, c.identity],
      generation: 4,
      key: KEY,
    }
    await sendAndSettle(
      [[sa!, frame]],
      [
        [sb!, bo.userId],
        [sc!, cy.userId],
      ],
    )
    assert.deepEqual(keysOf(sb!), [])
    assert.deepEqual(
      keysOf(sc!).map((f) => f.to),
      [c.identity],
    )
    for (const s of [sa!, sb!, sc!]) s.ws.close()
  })
})
