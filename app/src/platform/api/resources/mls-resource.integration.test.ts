// The MLS delivery resource against the running test server: bytes go up as base64 and come back as
// bytes, a commit's welcome reaches the added device, the ordinary MLS send and the read after a
// sequence number, and the server's refusals as coded errors.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../../../testserver/src/testing'
import { TestClient } from '../../../../../testserver/src/test-client.ts'
import type { ApiError } from '@/platform/api/errors'
import { resourcesOf } from './index'
import type { MlsResource } from './mls'

let h: Harness
let ana: { mls: MlsResource; userId: string; deviceId: string }
let bo: typeof ana
let chatId: string
const B = (s: string) => new Uint8Array(Buffer.from(s))

async function person(name: string) {
  const u = await h.user(name)
  const api = new TestClient(u.token, { baseUrl: h.origin, fetch: h.fetch })
  const mls = resourcesOf(api).mls
  const registration = await mls.registerDevice()
  return { api, mls, userId: u.userId, deviceId: registration.deviceId }
}

before(async () => {
  h = await startHarness()
  const a = await person('Ana')
  ana = a
  bo = await person('Bo')
  chatId = (await resourcesOf(a.api).chats.group('Team', [bo.userId])).chatId
})
after(() => h.close())

describe('the MLS resource against the server', () => {
  test('a group from key packages to a welcome, a message and the read after it', async () => {
    const again = await bo.mls.registerDevice()
    assert.equal(again.deviceId, bo.deviceId)
    assert.ok(again.keyPackageStock > 0)
    await h.clearLog()
    assert.equal(await bo.mls.uploadKeyPackages([B('kp-one'), B('kp-two')]), 2)
    assert.deepEqual(JSON.parse((await h.log())[0]!.body!), {
      keyPackages: [Buffer.from('kp-one').toString('base64'), Buffer.from('kp-two').toString('base64')],
    })
    assert.deepEqual(await ana.mls.claimKeyPackages(chatId, { deviceIds: [bo.deviceId] }), [
      { userId: bo.userId, deviceId: bo.deviceId, keyPackage: B('kp-one') },
    ])
    assert.deepEqual(await ana.mls.claimKeyPackages(chatId, { userIds: [bo.userId] }), [
      { userId: bo.userId, deviceId: bo.deviceId, keyPackage: B('kp-two') },
    ])
    assert.deepEqual(await ana.mls.claimKeyPackages(chatId, { deviceIds: [bo.deviceId] }), [])

    assert.equal(await ana.mls.found(chatId), true)
    assert.equal(await bo.mls.found(chatId), false)
    const verifier = new Uint8Array(32).fill(5)
    const commit = await ana.mls.commit(chatId, {
      epoch: 0,
      commit: B('commit-1'),
      welcome: B('welcome-1'),
      addedDeviceIds: [bo.deviceId],
      verifier,
    })
    assert.equal(commit.epoch, 1)
    const state = await bo.mls.chatState(chatId)
    assert.deepEqual([state.epoch, state.kind, state.deliveryVerifier], [1, 'group', true])

    const [welcome] = await bo.mls.welcomes({ chatId })
    assert.deepEqual([welcome?.chatId, welcome?.commitSeq, welcome?.welcome], [chatId, commit.seq, B('welcome-1')])
    await bo.mls.ackWelcome(welcome!.id)
    assert.deepEqual(await bo.mls.welcomes({ chatId }), [])

    const sent = await ana.mls.send(chatId, { ciphertext: B('secret'), clientId: 'm-1', epoch: 1 })
    assert.equal(sent.kind, 'mls')
    const read = await bo.mls.messagesAfter(chatId, commit.seq, 10)
    assert.deepEqual(
      read.map((m) => [m.seq, m.body]),
      [[sent.seq, Buffer.from('secret').toString('base64')]],
    )
  })

  test('refusals keep their codes: a stale epoch, an unknown welcome, an id that would leave its path', async () => {
    const stale = (e: ApiError) => e.status === 409 && e.code === 'stale_epoch'
    await assert.rejects(ana.mls.commit(chatId, { epoch: 0, commit: B('late'), welcome: null, addedDeviceIds: [], verifier: null }), stale)
    await assert.rejects(ana.mls.setDeliveryVerifier(chatId, 0, new Uint8Array(32)), stale)
    await assert.rejects(bo.mls.ackWelcome('999999'), (e: ApiError) => e.status === 404)
    await h.clearLog()
    await assert.rejects(ana.mls.chatState('..'), (e: ApiError) => e.code === 'invalid_id')
    assert.deepEqual(await h.log(), [])
  })
})
