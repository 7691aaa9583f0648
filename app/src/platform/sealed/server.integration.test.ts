// Sealed sending end to end against the running test server over HTTPS: the server client's
// requests, certificates the page accepts, tokens the server accepts once, and the wallet's
// fallbacks on the server's own refusals.
import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, test } from 'node:test'
import { startHarness, type Harness } from '../../../../testserver/src/testing'
import { TestClient } from '../../../../testserver/src/test-client.ts'
import type { ApiError } from '@/platform/api/errors'
import { resourcesOf } from '@/platform/api/resources'
import { HttpDelivery } from '@/platform/mls/delivery'
import { checkCertificate } from './certificate'
import { fromBase64Url, randomBytes, toBase64Url } from './codec'
import { SealedSender } from './sender'
import { HttpSealedServer } from './server'
import { deliveryVerifier, TokenRequest, type SendToken } from './tokens'

let h: Harness
let api: TestClient
let server: HttpSealedServer
let me: { userId: string; deviceId: string }
let chatId: string
const SIGNATURE_KEY = new Uint8Array(32).fill(4)
const TOKEN = randomBytes(32) // the group's delivery token at epoch 1
const CT = Uint8Array.of(9, 8, 7)

before(async () => {
  h = await startHarness()
  const ana = await h.user('Ana')
  const bo = await h.user('Bo')
  api = new TestClient(ana.token, { baseUrl: h.origin, fetch: h.fetch })
  server = new HttpSealedServer(
    (method, path, body) => api.call(method, path, body),
    (path, body) => api.callWithoutSession('POST', path, body),
  )
  const delivery = new HttpDelivery(resourcesOf(api).mls)
  me = { userId: ana.userId, deviceId: (await delivery.registerDevice()).deviceId }
  chatId = (await api.direct(bo.userId)).id
  await delivery.found(chatId)
  await delivery.commit(chatId, 0, Uint8Array.of(1), null, [], deliveryVerifier(TOKEN))
})
after(() => h.close())
beforeEach(async () => {
  h.server.store.sealed.off = false
  await h.clearLog()
})

async function tokens(count: number): Promise<SendToken[]> {
  const { tokenKeys } = await server.keys()
  const request = await TokenRequest.create(tokenKeys[0]!, count)
  return request.finish(await server.signTokens(tokenKeys[0]!.id, request.blinded))
}

const refusal = (status: number, code: string) => (e: ApiError) => e.status === status && e.code === code

describe('HttpSealedServer', () => {
  test('keys: a 2048-bit token key and an Ed25519 certificate key', async () => {
    const keys = await server.keys()
    assert.equal(fromBase64Url(keys.tokenKeys[0]!.jwk.n).length, 256)
    assert.equal(fromBase64Url(keys.certificateKeys[0]!.publicKey).length, 32)
  })

  test("the certificate names this session's device and the page accepts it", async () => {
    const { certificate, expiresAt } = await server.certificate(toBase64Url(SIGNATURE_KEY))
    const keys = new Map((await server.keys()).certificateKeys.map((k) => [k.id, fromBase64Url(k.publicKey)]))
    const expected = { ...me, signatureKey: SIGNATURE_KEY, at: Date.now() }
    const result = checkCertificate(certificate, keys, expected)
    assert.ok(result.ok)
    assert.equal(result.body.expiresAt, expiresAt)
    assert.deepEqual(checkCertificate(certificate, keys, { ...expected, deviceId: 'other' }), { ok: false, reason: 'wrong_sender' })
  })

  test('a sealed post carries no authorization and stores a message without a sender', async () => {
    const [token] = await tokens(1)
    await h.clearLog()
    const message = await server.sendSealed(chatId, CT, 'cl-1', 1, TOKEN, token!)
    assert.equal(message.senderId, null)
    assert.equal(message.kind, 'mls')
    const [req] = await h.log()
    assert.equal(req!.path, `/sealed/chats/${chatId}/messages`)
    assert.equal(req!.headers.authorization, undefined)
    assert.deepEqual(JSON.parse(req!.body!), {
      body: Buffer.from(CT).toString('base64'),
      clientId: 'cl-1',
      epoch: 1,
      deliveryToken: toBase64Url(TOKEN),
      sendToken: token,
    })
  })

  test("the server's refusals: one code per broken proof", async () => {
    const [spent, fresh, other] = await tokens(3)
    await server.sendSealed(chatId, CT, 'cl-2', 1, TOKEN, spent!)
    const sig = fromBase64Url(fresh!.signature)
    sig[10] ^= 1
    const CASES: [name: string, run: () => Promise<unknown>, status: number, code: string][] = [
      ['srv-1 spent token', () => server.sendSealed(chatId, CT, 'cl-3', 1, TOKEN, spent!), 409, 'token_spent'],
      [
        'srv-2 forged signature',
        () => server.sendSealed(chatId, CT, 'cl-3', 1, TOKEN, { ...fresh!, signature: toBase64Url(sig) }),
        403,
        'bad_send_token',
      ],
      [
        'srv-3 signature of another nonce',
        () => server.sendSealed(chatId, CT, 'cl-3', 1, TOKEN, { ...fresh!, nonce: other!.nonce }),
        403,
        'bad_send_token',
      ],
      ['srv-4 unknown key', () => server.sendSealed(chatId, CT, 'cl-3', 1, TOKEN, { ...fresh!, keyId: 'old' }), 403, 'bad_send_token'],
      ['srv-5 wrong delivery token', () => server.sendSealed(chatId, CT, 'cl-3', 1, randomBytes(32), fresh!), 403, 'bad_delivery_token'],
      ['srv-6 stale epoch', () => server.sendSealed(chatId, CT, 'cl-3', 0, TOKEN, fresh!), 409, 'stale_epoch'],
      ['srv-7 stale issuing key', () => server.signTokens('old', ['AA']), 409, 'stale_key'],
    ]
    for (const [name, run, status, code] of CASES) {
      await assert.rejects(run(), refusal(status, code), name)
    }
    // None of the refusals spent the fresh token.
    assert.equal((await server.sendSealed(chatId, CT, 'cl-4', 1, TOKEN, fresh!)).clientId, 'cl-4')
  })
})

describe('SealedSender against the server', () => {
  const make = () => new SealedSender({ server, signatureKey: async () => SIGNATURE_KEY })

  test('fills its wallet, offers its certificate and sends sealed', async () => {
    const sender = make()
    await sender.refill()
    assert.equal(sender.wallet.length, 40)
    assert.ok(sender.certificate())
    const message = await sender.send(chatId, CT, 'cl-10', 1, TOKEN)
    assert.equal(message?.senderId, null)
    assert.equal(sender.wallet.length, 39)
    const cert = sender.certificate()!
    assert.equal((await sender.check(cert, { ...me, signatureKey: SIGNATURE_KEY, at: Date.now() }))?.ok, true)
  })

  test('a wrong delivery token falls back with the token kept; sealed_off turns it off', async () => {
    const sender = make()
    await sender.refill()
    assert.equal(await sender.send(chatId, CT, 'cl-11', 1, randomBytes(32)), null)
    assert.equal(sender.wallet.length, 40)
    h.server.store.sealed.off = true
    assert.equal(await sender.send(chatId, CT, 'cl-12', 1, TOKEN), null)
    assert.equal(sender.off, true)
    assert.equal(sender.wallet.length, 40)
  })
})
