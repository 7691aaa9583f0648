// The delivery client against the running test server over HTTPS: request shapes from the server's
// log, answers as bytes, the stale-epoch rules, and a commit-to-welcome round between two devices.
import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../../testserver/src/testing'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import { MalformedAnswerError } from '@/platform/api/check'
import { ApiError, InvalidIdError } from '@/platform/api/errors'
import { resourcesOf } from '@/platform/api/resources'
import { HttpDelivery, isMembersChanged, isStaleEpoch } from './delivery'

let h: Harness
let ana: { api: TestClient; delivery: HttpDelivery; userId: string; deviceId: string }
let bo: typeof ana
let chatId: string
const B = (s: string) => new Uint8Array(Buffer.from(s))
const VERIFIER = new Uint8Array(32).fill(5)

async function person(name: string) {
  const u = await h.user(name)
  const api = new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch })
  const delivery = new HttpDelivery(resourcesOf(api).mls)
  const { deviceId } = await delivery.registerDevice()
  return { api, delivery, userId: u.userId, deviceId }
}

const logged = async () =>
  (await h.log()).map((e) => ({ method: e.method, path: e.path, body: e.body === null ? null : JSON.parse(e.body) }))

before(async () => {
  h = await startHarness()
  ana = await person('Ana')
  bo = await person('Bo')
  chatId = (await ana.api.group('Team', [bo.userId])).id
})
after(() => h.close())
beforeEach(() => h.clearLog())

describe('devices and key packages', () => {
  test('registering again keeps the device; replace issues a new one', async () => {
    const again = await bo.delivery.registerDevice()
    assert.equal(again.deviceId, bo.deviceId)
    assert.equal(again.keyPackages, 0)
    assert.ok(again.keyPackageStock > 0)
    const other = await person('Cy')
    const replaced = await other.delivery.registerDevice(true)
    assert.notEqual(replaced.deviceId, other.deviceId)
    assert.deepEqual((await logged())[0], { method: 'POST', path: '/mls/devices', body: { replace: false } })
  })

  test('key packages go up as base64 and come back to claimers as bytes, once each', async () => {
    assert.equal(await bo.delivery.uploadKeyPackages([B('kp-one'), B('kp-two')]), 2)
    assert.deepEqual((await logged())[0]!.body, {
      keyPackages: [Buffer.from('kp-one').toString('base64'), Buffer.from('kp-two').toString('base64')],
    })
    assert.deepEqual(await ana.delivery.claimKeyPackages(chatId, [bo.deviceId]), [
      { userId: bo.userId, deviceId: bo.deviceId, keyPackage: B('kp-one') },
    ])
    assert.deepEqual(await ana.delivery.claimKeyPackagesForUsers(chatId, [bo.userId]), [
      { userId: bo.userId, deviceId: bo.deviceId, keyPackage: B('kp-two') },
    ])
    assert.deepEqual(await ana.delivery.claimKeyPackages(chatId, [bo.deviceId]), [])
    const bodies = (await logged()).slice(1).map((e) => e.body)
    assert.deepEqual(bodies, [{ deviceIds: [bo.deviceId] }, { userIds: [bo.userId] }, { deviceIds: [bo.deviceId] }])
  })
})

describe('a group from founding to a sent message', () => {
  let commitSeq: number

  test('the chat state before any group', async () => {
    const state = await ana.delivery.chatState(chatId)
    assert.equal(state.epoch, 0)
    assert.equal(state.kind, 'group')
    assert.equal(state.role, 'owner')
    assert.equal(state.deliveryVerifier, false)
    assert.deepEqual(new Set(state.devices.map((d) => d.deviceId)), new Set([ana.deviceId, bo.deviceId]))
  })

  test('one founder', async () => {
    assert.equal(await ana.delivery.found(chatId), true)
    assert.equal(await bo.delivery.found(chatId), false)
    assert.equal((await logged())[0]!.body, null)
  })

  test('a commit with a welcome and a verifier is accepted with its seq, time and new epoch', async () => {
    const result = await ana.delivery.commit(chatId, 0, B('commit-1'), B('welcome-1'), [bo.deviceId], VERIFIER)
    assert.equal(result.accepted, true)
    assert.ok(result.accepted && Number.isSafeInteger(result.seq) && result.epoch === 1)
    const [req] = await logged()
    assert.deepEqual(Object.keys(req!.body), ['epoch', 'commit', 'welcome', 'addedDeviceIds', 'deliveryVerifier'])
    assert.equal(req!.body.commit, Buffer.from('commit-1').toString('base64'))
    assert.equal(req!.body.deliveryVerifier, Buffer.from(VERIFIER).toString('base64url'))
    const [stored] = await ana.delivery.messagesAfter(chatId, 0, 100)
    assert.equal(stored!.kind, 'mls_commit')
    assert.ok(result.accepted && result.sentAtMs === Date.parse(stored!.createdAt))
    commitSeq = stored!.seq
    assert.equal((await bo.delivery.chatState(chatId)).deliveryVerifier, true)
  })

  test("a stale commit answers accepted false with the server's epoch", async () => {
    assert.deepEqual(await bo.delivery.commit(chatId, 0, B('late'), null, [], null), { accepted: false, epoch: 1 })
    const log = await logged()
    assert.deepEqual(Object.keys(log[0]!.body), ['epoch', 'commit'])
    assert.deepEqual(
      log.map((e) => `${e.method} ${e.path}`),
      [`POST /mls/chats/${chatId}/commits`, `GET /mls/chats/${chatId}`],
    )
  })

  test('members_changed and other refusals of a commit are thrown', async () => {
    for (const code of ['members_changed', 'injected']) {
      await h.control('POST', 'net/rules', {
        action: 'fail',
        path: `/mls/chats/${chatId}/commits`,
        status: code === 'injected' ? 500 : 409,
        body: { error: code },
        count: 1,
      })
      await assert.rejects(ana.delivery.commit(chatId, 1, B('c'), null, [], null), (e: ApiError) => e.code === code)
    }
    assert.equal(isMembersChanged(new ApiError(409, 'members_changed')), true)
    assert.equal(isStaleEpoch(new ApiError(409, 'members_changed')), false)
    assert.equal(isStaleEpoch(new ApiError(400, 'stale_epoch')), false)
  })

  test('welcomes: the query carries after, then chatId, each only when given', async () => {
    const all = await bo.delivery.welcomes()
    assert.deepEqual(all, [{ id: all[0]!.id, chatId, commitSeq, welcome: B('welcome-1') }])
    assert.deepEqual(await bo.delivery.welcomes({ chatId, after: '0' }), all)
    assert.deepEqual(await bo.delivery.welcomes({ after: all[0]!.id }), [])
    assert.deepEqual(await ana.delivery.welcomes({ chatId }), [])
    const paths = (await logged()).map((e) => e.path)
    assert.deepEqual(paths, [
      '/mls/welcomes',
      `/mls/welcomes?after=0&chatId=${chatId}`,
      `/mls/welcomes?after=${all[0]!.id}`,
      `/mls/welcomes?chatId=${chatId}`,
    ])
    await bo.delivery.ackWelcome(all[0]!.id)
    assert.deepEqual(await bo.delivery.welcomes(), [])
  })

  test('a delivery verifier for an epoch that moved on is not an error; other failures are', async () => {
    await bo.delivery.registerDeliveryVerifier(chatId, 1, VERIFIER)
    await bo.delivery.registerDeliveryVerifier(chatId, 0, VERIFIER)
    assert.deepEqual((await logged())[0]!.body, { epoch: 1, verifier: Buffer.from(VERIFIER).toString('base64url') })
    await h.control('POST', 'net/rules', {
      action: 'fail',
      path: `/mls/chats/${chatId}/delivery-verifier`,
      status: 409,
      body: { error: 'members_changed' },
      count: 1,
    })
    await assert.rejects(bo.delivery.registerDeliveryVerifier(chatId, 1, VERIFIER), (e: ApiError) => e.code === 'members_changed')
  })

  test('sending: the ciphertext as base64 at the current epoch; a stale epoch is thrown', async () => {
    const message = await bo.delivery.send(chatId, B('ciphertext'), 'cl-1', 1)
    assert.equal(message.kind, 'mls')
    assert.equal(message.senderId, bo.userId)
    assert.equal(message.body, Buffer.from('ciphertext').toString('base64'))
    assert.deepEqual((await logged())[0]!.body, { body: message.body, clientId: 'cl-1', epoch: 1 })
    await assert.rejects(bo.delivery.send(chatId, B('x'), 'cl-2', 0), (e) => isStaleEpoch(e))
    await assert.rejects(bo.delivery.send(chatId, B('x'), 'cl-3', 1, 'no-such-file'), (e: ApiError) => e.status === 404)
    assert.equal((await logged()).at(-1)!.body.fileId, 'no-such-file')
  })

  test('messages after a seq, ascending, at most the limit', async () => {
    const all = await ana.delivery.messagesAfter(chatId, 0, 100)
    assert.deepEqual(
      all.map((m) => m.kind),
      ['mls_commit', 'mls'],
    )
    assert.deepEqual(
      (await ana.delivery.messagesAfter(chatId, all[0]!.seq, 1)).map((m) => m.seq),
      [all[1]!.seq],
    )
    assert.equal((await logged())[0]!.path, `/mls/chats/${chatId}/messages?after=0&limit=100`)
  })

  test('unverified commits are reported; a seq that is no commit is refused', async () => {
    await bo.delivery.reportUnverifiedCommit(chatId, commitSeq)
    assert.deepEqual((await logged())[0]!.body, { seq: commitSeq })
    await assert.rejects(bo.delivery.reportUnverifiedCommit(chatId, commitSeq + 1), (e: ApiError) => e.status === 404)
  })
})

describe('answers the page cannot use', () => {
  const malformed = (answer: string) => (e: unknown) =>
    e instanceof MalformedAnswerError && e.code === 'malformed_answer' && e.answer === answer
  const answering = (path: string, body: unknown) => h.control('POST', 'net/rules', { action: 'fail', path, status: 200, body, count: 1 })

  test('a 2xx answer without what the call promises is malformed_answer, and nothing is taken as done', async () => {
    const message = { id: 'm', chatId, seq: 9, senderId: null, clientId: 'x', kind: 'mls', body: '', deletedAt: null, createdAt: 'now' }
    const cases: [string, string, unknown, () => Promise<unknown>, string][] = [
      [
        'commit without its seq',
        `/mls/chats/${chatId}/commits`,
        { epoch: 2, createdAt: new Date().toISOString() },
        () => ana.delivery.commit(chatId, 1, B('c'), null, [], null),
        'POST /mls/chats/{id}/commits',
      ],
      [
        'send answered without the message',
        `/chats/${chatId}/messages`,
        { ok: true },
        () => bo.delivery.send(chatId, B('x'), 'cl-9', 1),
        'POST /chats/{id}/messages',
      ],
      [
        'a read with a message without its seq',
        `/mls/chats/${chatId}/messages`,
        [{ ...message, seq: undefined }],
        () => ana.delivery.messagesAfter(chatId, 0, 100),
        'GET /mls/chats/{id}/messages',
      ],
      [
        'registration without its counts',
        '/mls/devices',
        { deviceId: bo.deviceId },
        () => bo.delivery.registerDevice(),
        'POST /mls/devices',
      ],
      ['founding without a yes or no', `/mls/chats/${chatId}/found`, {}, () => bo.delivery.found(chatId), 'POST /mls/chats/{id}/found'],
    ]
    for (const [name, path, body, call, answer] of cases) {
      await answering(path, body)
      await h.clearLog()
      await assert.rejects(call(), malformed(answer), name)
      // One request: a malformed commit answer is not read as a stale epoch (no group-state read after it).
      assert.equal((await logged()).length, 1, name)
    }
  })
})

describe('migration and paths', () => {
  test('migrate answers migrated and leaves an mls_migrated message', async () => {
    const direct = (await ana.api.direct(bo.userId)).id
    assert.equal(await ana.delivery.migrate(direct), true)
    const messages = await bo.delivery.messagesAfter(direct, 0, 100)
    assert.deepEqual(
      messages.map((m) => m.kind),
      ['mls_migrated'],
    )
    assert.equal((await ana.api.chats()).find((c) => c.id === direct)?.mls, true)
  })

  test('chat ids are encoded, and one that would leave its path segment never goes out', async () => {
    await assert.rejects(ana.delivery.chatState('a b'), (e: ApiError) => e.status === 404)
    assert.equal((await logged())[0]!.path, '/mls/chats/a%20b')
    await h.clearLog()
    await assert.rejects(ana.delivery.chatState('../../me'), (e) => e instanceof InvalidIdError)
    assert.deepEqual(await logged(), [])
  })
})
