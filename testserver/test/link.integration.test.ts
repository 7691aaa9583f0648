// The device-link relay, driven by the page's own link server client: the whole exchange, the long
// polls, who may call what, the gone answers, the device limit and the drop switch.
import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, test } from 'node:test'
import { LinkGoneError, LinkHttpError } from '../../app/src/features/link/errors.ts'
import { httpLinkServer, type LinkServer } from '../../app/src/features/link/server.ts'
import { linkState } from '../src/routes/link.ts'
import { startHarness, type Harness } from '../src/testing.ts'
import { waitFor } from '../../tests/support/wait.mjs'

let h: Harness
let clock = Date.parse('2030-01-01T00:00:00Z')
before(async () => {
  h = await startHarness({ now: () => clock })
})
after(() => h.close())
beforeEach(async () => {
  await h.control('POST', 'links/config', { reset: true, maxWaitMs: 200 })
  await h.control('DELETE', 'net/rules')
})

const KEY = 'A'.repeat(42) + 'E'
const noSleep = async () => {}
const client = (token: string | null): LinkServer =>
  httpLinkServer({ baseUrl: h.origin, sessionToken: () => token, fetch: h.fetch, sleep: noSleep })
const raw = (path: string, init: RequestInit = {}) => h.fetch(h.origin + path, init)

async function started() {
  const approver = await h.user()
  const link = await client(null).start(KEY, 'Desk · Windows', 'windows')
  return { approver, link, server: client(approver.token) }
}

const gone = (reason: string) => (e: unknown) => e instanceof LinkGoneError && e.reason === reason
const http = (status: number, code: string) => (e: unknown) => e instanceof LinkHttpError && e.status === status && e.code === code

describe('link relay', () => {
  test('start, details, approve, poll, join, history, drop: the whole exchange', async () => {
    const { approver, link, server } = await started()
    assert.match(link.linkId, /^[A-Za-z0-9_-]{8,64}$/)
    assert.equal(link.expiresAt, clock + 300_000)
    assert.deepEqual(await server.details(link.linkId), { publicKey: KEY, name: 'Desk · Windows', platform: 'windows' })
    const anon = client(null)
    assert.deepEqual(await anon.poll(link.linkId, link.pollToken), { status: 'pending' })

    // a poll that is waiting when the approval lands answers at once
    await h.control('POST', 'links/config', { maxWaitMs: 10_000 })
    const polled = anon.poll(link.linkId, link.pollToken)
    await server.approve(link.linkId, 'sealed-approval')
    const answer = await polled
    assert.equal(answer.status, 'approved')
    assert.ok(answer.status === 'approved')
    assert.equal(answer.userId, approver.userId)
    assert.equal(answer.approval, 'sealed-approval')

    const sessions = await (await raw('/me/sessions', { headers: { authorization: `Bearer ${approver.token}` } })).json()
    const issued = sessions.find((s: { current: boolean }) => !s.current)
    assert.deepEqual([issued.name, issued.platform, issued.linked], ['Desk · Windows', 'windows', true])

    const joinWait = server.waitJoinRequest(link.linkId)
    await anon.sendJoinRequest(link.linkId, 'sealed-join', answer.token)
    assert.equal(await joinWait, 'sealed-join')
    await assert.rejects(anon.poll(link.linkId, link.pollToken), gone('used'))

    const historyWait = anon.waitHistory(link.linkId, answer.token)
    const chunks = [new Uint8Array([1, 2, 3]), new Uint8Array(0)]
    for (const [i, c] of chunks.entries()) await server.putChunk(link.linkId, i, c)
    const manifest = { v: 1, chunks: 2, bytes: 3, prefix: 'p' }
    await server.finishHistory(link.linkId, manifest)
    assert.deepEqual(await historyWait, manifest)
    assert.deepEqual(await anon.getChunk(link.linkId, 0, answer.token), chunks[0])
    assert.deepEqual(await anon.getChunk(link.linkId, 1, answer.token), chunks[1])
    await anon.dropHistory(link.linkId, answer.token)
    await assert.rejects(anon.getChunk(link.linkId, 0, answer.token), gone('expired'))
  })

  test('waits that end without news answer empty', async () => {
    const { link, server } = await started()
    await server.approve(link.linkId, 'a')
    const { token } = (await client(null).poll(link.linkId, link.pollToken)) as { token: string }
    assert.equal(await server.waitJoinRequest(link.linkId), '')
    assert.equal(await client(null).waitHistory(link.linkId, token), null)
  })

  test('a poll whose client went away stops waiting', async () => {
    const { link } = await started()
    await h.control('POST', 'links/config', { maxWaitMs: 60_000 })
    const waiters = () => linkState(h.server.store).links.get(link.linkId)!.waiters.size
    const gave = new AbortController()
    const polled = client(null).poll(link.linkId, link.pollToken, gave.signal)
    await waitFor(() => waiters() > 0, 'the poll waiting', 30_000)
    assert.equal(waiters(), 1, 'the poll waits')
    gave.abort()
    await assert.rejects(polled)
    await waitFor(() => waiters() === 0, 'the wait to end', 30_000)
    assert.equal(waiters(), 0, 'the wait ended with its client, not a minute later')
  })

  test('refused and expired links answer 404 link_refused and 410', async () => {
    const { link, server } = await started()
    await server.refuse(link.linkId)
    await assert.rejects(client(null).poll(link.linkId, link.pollToken), gone('refused'))
    await assert.rejects(server.approve(link.linkId, 'a'), gone('refused'))

    const late = await started()
    clock += 300_001
    await assert.rejects(client(null).poll(late.link.linkId, late.link.pollToken), gone('expired'))
    await assert.rejects(late.server.details(late.link.linkId), gone('expired'))
    await assert.rejects(late.server.approve(late.link.linkId, 'a'), gone('expired'))
    await assert.rejects(late.server.details('no-such-link'), gone('expired'))
  })

  test('an approved link cannot be approved again', async () => {
    const { link, server } = await started()
    await server.approve(link.linkId, 'a')
    await assert.rejects(server.approve(link.linkId, 'b'), gone('used'))
  })

  test('who may call what', async () => {
    const { link, server } = await started()
    const stranger = client((await h.user()).token)
    await assert.rejects(client(null).poll(link.linkId, 'wrong'), http(401, 'unauthorized'))
    await assert.rejects(client(null).details(link.linkId), http(401, 'unauthorized'), 'signed-in calls need a token')
    await server.approve(link.linkId, 'a')
    const { token } = (await client(null).poll(link.linkId, link.pollToken)) as { token: string }
    await assert.rejects(stranger.waitJoinRequest(link.linkId), http(403, 'forbidden'))
    await assert.rejects(stranger.putChunk(link.linkId, 0, new Uint8Array(1)), http(403, 'forbidden'))
    await assert.rejects(client(null).sendJoinRequest(link.linkId, 'j', (await h.user()).token), http(401, 'unauthorized'))
    await assert.rejects(client(null).getChunk(link.linkId, 0, 'nonsense'), http(401, 'unauthorized'))
    // the issued session is a real one, and once it ends the link's own routes refuse it
    await client(null).endSession(token)
    await assert.rejects(client(null).sendJoinRequest(link.linkId, 'j', token), http(401, 'unauthorized'))
  })

  test('a manifest before all its chunks, and an oversized chunk, are refused', async () => {
    const { link, server } = await started()
    await server.approve(link.linkId, 'a')
    await server.putChunk(link.linkId, 0, new Uint8Array(4))
    await assert.rejects(server.finishHistory(link.linkId, { v: 1, chunks: 2, bytes: 4, prefix: 'p' }), http(409, 'missing_parts'))
    await assert.rejects(server.putChunk(link.linkId, 1, new Uint8Array(1_048_593)), http(413, 'too_large'))
  })

  test("approving beyond the account's device limit answers too_many_devices", async () => {
    const { link, server } = await started()
    await h.control('POST', 'links/config', { maxDevices: 1 })
    await assert.rejects(server.approve(link.linkId, 'a'), http(403, 'too_many_devices'))
    await h.control('POST', 'links/config', { maxDevices: 2 })
    await server.approve(link.linkId, 'a')
  })

  test('a dropped chunk transfer is retried; four drops fail it', async () => {
    const { link, server } = await started()
    await server.approve(link.linkId, 'a')
    await h.clearLog()
    await h.control('POST', 'net/rules', { action: 'cut', method: 'PUT', path: '/devices/links/*/history/*', count: 1 })
    await server.putChunk(link.linkId, 0, new Uint8Array([7]))
    await h.control('POST', 'net/rules', { action: 'cut', method: 'PUT', path: '/devices/links/*/history/*', count: 4 })
    await assert.rejects(server.putChunk(link.linkId, 1, new Uint8Array([8])), (e) => e instanceof TypeError)
    const log = (await h.log()).filter((e) => e.method === 'PUT' && e.path.includes('/history/'))
    assert.equal(log.length, 2 + 4)
  })
})
