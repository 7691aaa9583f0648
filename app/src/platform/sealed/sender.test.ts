// The token wallet against a fake server that really blind-signs (Node's raw RSA) and a fake clock
// and timer: spending, putting back, refills, the off switch and certificate upkeep.
import assert from 'node:assert/strict'
import { constants, generateKeyPairSync, privateDecrypt, sign } from 'node:crypto'
import { beforeEach, describe, test } from 'node:test'
import type { Message } from '@/platform/api/contract/messages'
import { ApiError } from '@/platform/api/errors'
import { CERTIFICATE_CONTEXT } from './certificate'
import { toBase64Url } from './codec'
import { SealedSender } from './sender'
import type { CertificateAnswer, SealedKeys, SealedServer } from './server'
import type { SendToken } from './tokens'

const HOUR = 3_600_000
const T0 = 1_700_000_000_000
const rsa = generateKeyPairSync('rsa', { modulusLength: 2048 })
const JWK = rsa.publicKey.export({ format: 'jwk' }) as { n: string; e: string }

type SendOutcome = Error | 'ok'

class FakeServer implements SealedServer {
  calls: string[] = []
  signed: number[] = []
  sent: SendToken[] = []
  /** What the next sealed posts meet, in order; 'ok' once this runs out. */
  outcomes: SendOutcome[] = []
  keysAnswer: SealedKeys = { tokenKeys: [{ id: 'k1', jwk: JWK, spendableUntil: T0 + 48 * HOUR }], certificateKeys: [] }
  keysFailure: Error | null = null
  signFailures: Error[] = []
  certExpiresAt = T0 + 24 * HOUR

  async keys(): Promise<SealedKeys> {
    this.calls.push('keys')
    if (this.keysFailure) throw this.keysFailure
    return structuredClone(this.keysAnswer)
  }
  async certificate(signatureKey: string): Promise<CertificateAnswer> {
    this.calls.push(`certificate ${signatureKey}`)
    return { certificate: `cert-${this.calls.length}`, expiresAt: this.certExpiresAt }
  }
  async signTokens(keyId: string, blinded: string[]): Promise<unknown[]> {
    this.calls.push(`sign ${keyId}`)
    this.signed.push(blinded.length)
    const failure = this.signFailures.shift()
    if (failure) throw failure
    return blinded.map((b) =>
      toBase64Url(privateDecrypt({ key: rsa.privateKey, padding: constants.RSA_NO_PADDING }, Buffer.from(b, 'base64url'))),
    )
  }
  async sendSealed(chatId: string, _ct: Uint8Array, clientId: string, _epoch: number, _dt: Uint8Array, token: SendToken) {
    this.calls.push('send')
    this.sent.push(token)
    const outcome = this.outcomes.shift() ?? 'ok'
    if (outcome !== 'ok') throw outcome
    return { chatId, clientId, seq: this.sent.length, senderId: null } as unknown as Message
  }
}

let server: FakeServer
let now: number
let timers: { fn: () => void; ms: number }[]
let sender: SealedSender

function make(): SealedSender {
  return new SealedSender({
    server,
    signatureKey: async () => new Uint8Array(32).fill(1),
    now: () => now,
    later: (fn, ms) => void timers.push({ fn, ms }),
    random: () => 0.5,
  })
}

const send = () => sender.send('c1', Uint8Array.of(1, 2, 3), 'cl-1', 4, new Uint8Array(32))
const apiError = (status: number, code: string) => new ApiError(status, code)

beforeEach(async () => {
  server = new FakeServer()
  now = T0
  timers = []
  sender = make()
  await sender.refill()
  server.calls = []
})

describe('filling the wallet', () => {
  test('a first refill fetches the certificate for the device key, then 40 tokens', async () => {
    const fresh = make()
    server.calls = []
    await fresh.refill()
    assert.deepEqual(server.calls, [`certificate ${toBase64Url(new Uint8Array(32).fill(1))}`, 'keys', 'sign k1'])
    assert.equal(fresh.wallet.length, 40)
    assert.equal(fresh.certificate(), 'cert-1')
  })

  test('concurrent refills share one top-up', async () => {
    const fresh = make()
    await Promise.all([fresh.refill(), fresh.refill(), fresh.refill()])
    assert.equal(server.signed.filter((n) => n === 40).length, 2) // beforeEach's and this one
  })

  test('taking the 21st token leaves 19 and schedules one refill 20 to 180 s later that asks for 21', async () => {
    for (let i = 0; i < 20; i++) await send()
    assert.equal(timers.length, 0)
    await send()
    assert.equal(sender.wallet.length, 19)
    assert.equal(timers.length, 1)
    assert.equal(timers[0]!.ms, 20_000 + 0.5 * 160_000)
    await send()
    assert.equal(timers.length, 1, 'only one maintenance run waits')
    sender.wallet.unshift(server.sent.at(-1)!) // back to 19 before the run
    timers[0]!.fn()
    await sender.refill()
    assert.deepEqual(server.signed.slice(1), [21])
    assert.equal(sender.wallet.length, 40)
    assert.equal(sender.maintenanceScheduled, false)
  })

  test('a stale key reloads the keys once and signs with the new first key', async () => {
    const fresh = make()
    server.signFailures = [apiError(409, 'stale_key')]
    server.calls = []
    await fresh.refill()
    assert.deepEqual(server.calls.slice(1), ['keys', 'sign k1', 'keys', 'sign k1'])
    assert.equal(fresh.wallet.length, 40)
  })

  test('a 2047-bit token key: the top-up fails silently and sends answer null', async () => {
    const n = Buffer.from(JWK.n, 'base64url')
    n[0] = 0x7f
    server.keysAnswer.tokenKeys[0]!.jwk = { n: n.toString('base64url'), e: JWK.e }
    const fresh = make()
    fresh.start()
    await assert.rejects(fresh.refill(), (e: Error) => e.message === 'expected a 2048-bit RSA key')
    assert.equal(fresh.wallet.length, 0)
    assert.equal(await fresh.send('c1', Uint8Array.of(1), 'x', 1, new Uint8Array(32)), null)
  })
})

describe('sending', () => {
  test('the oldest token goes first and a success answers the stored message', async () => {
    const first = sender.wallet[0]!
    const message = await send()
    assert.equal(message?.seq, 1)
    assert.deepEqual(server.sent, [first])
    assert.equal(sender.wallet.length, 39)
  })

  test('token_spent on the first token: the second is spent and the message answered', async () => {
    server.outcomes = [apiError(409, 'token_spent')]
    const message = await send()
    assert.ok(message)
    assert.equal(server.sent.length, 2)
    assert.notEqual(server.sent[0]!.nonce, server.sent[1]!.nonce)
    assert.equal(sender.wallet.length, 38)
  })

  test('two refused tokens answer null', async () => {
    server.outcomes = [apiError(403, 'bad_send_token'), apiError(409, 'token_spent')]
    assert.equal(await send(), null)
    assert.equal(sender.wallet.length, 38)
  })

  // Failures that the ordinary send meets too: thrown, and the token goes back unless it was surely spent.
  const THROWN: [name: string, err: Error, putBack: boolean][] = [
    ['thr-1 429', apiError(429, 'rate_limited'), true],
    ['thr-2 409 stale epoch', apiError(409, 'stale_epoch'), true],
    ['thr-3 network', new TypeError('fetch failed'), true],
    ['thr-4 500', apiError(500, 'error'), false],
  ]
  for (const [name, err, putBack] of THROWN) {
    test(name, async () => {
      const first = sender.wallet[0]!
      server.outcomes = [err]
      await assert.rejects(send(), err)
      assert.equal(sender.wallet.length, putBack ? 40 : 39)
      assert.equal(sender.wallet[0] === first, putBack)
    })
  }

  const FALL_BACK = ['bad_delivery_token', 'sealed_not_allowed', 'cannot_message']
  for (const code of FALL_BACK) {
    test(`${code}: null, and the token stays at the front`, async () => {
      const first = sender.wallet[0]!
      server.outcomes = [apiError(403, code)]
      assert.equal(await send(), null)
      assert.equal(sender.wallet[0], first)
      assert.equal(sender.off, false)
    })
  }

  test('sealed_off: the token stays, sealed sending is off and nothing more is asked', async () => {
    server.outcomes = [apiError(403, 'sealed_off')]
    assert.equal(await send(), null)
    assert.equal(sender.wallet.length, 40)
    server.calls = []
    assert.equal(await send(), null)
    assert.equal(sender.certificate(), null)
    await sender.refill()
    assert.deepEqual(server.calls, [])
    assert.equal(timers.length, 0)
  })

  test('sealed_off from the keys turns sealed sending off too', async () => {
    server.keysFailure = apiError(403, 'sealed_off')
    const fresh = make()
    await assert.rejects(fresh.refill())
    assert.equal(fresh.off, true)
  })

  test('tokens of a key spendable for less than an hour more are dropped when one is taken', async () => {
    now = T0 + 47 * HOUR
    assert.equal(await send(), null)
    assert.equal(sender.wallet.length, 0)
    assert.equal(timers.length, 1)
  })

  test('two concurrent sends never take the same token', async () => {
    await Promise.all([send(), send()])
    assert.notEqual(server.sent[0]!.nonce, server.sent[1]!.nonce)
  })
})

describe('certificate upkeep', () => {
  const CASES: [name: string, expiresIn: number, answer: boolean, renew: boolean][] = [
    ['cert-1 a day left', 24 * HOUR, true, false],
    ['cert-2 five hours left', 5 * HOUR, true, true],
    ['cert-3 fifty minutes left', 50 * 60_000, false, true],
  ]
  for (const [name, expiresIn, answer, renew] of CASES) {
    test(name, async () => {
      server.certExpiresAt = T0 + expiresIn
      const fresh = make()
      await fresh.refill()
      const cert = fresh.certificate()
      assert.equal(cert !== null, answer)
      assert.equal(timers.length, renew ? 1 : 0)
    })
  }

  test('a renewal fetches a new certificate even with a full wallet', async () => {
    now = T0 + 20 * HOUR
    server.calls = []
    assert.equal(sender.certificate(), 'cert-1')
    timers[0]!.fn()
    await sender.refill()
    assert.deepEqual(
      server.calls.map((c) => c.split(' ')[0]),
      ['certificate'],
    )
  })
})

describe('checking received certificates', () => {
  const { privateKey, publicKey } = generateKeyPairSync('ed25519')
  const pub = (publicKey.export({ format: 'jwk' }) as { x: string }).x
  const body = { v: 1, keyId: 'c2', userId: 'u1', deviceId: 'd1', signatureKey: toBase64Url(new Uint8Array(32)), expiresAt: T0 + HOUR }
  const bodyBytes = Buffer.from(JSON.stringify(body))
  const cert = `${bodyBytes.toString('base64url')}.${sign(null, Buffer.concat([CERTIFICATE_CONTEXT, bodyBytes]), privateKey).toString('base64url')}`
  const expected = { userId: 'u1', deviceId: 'd1', signatureKey: new Uint8Array(32), at: T0 }

  test('a certificate from a key the page does not know yet reloads the keys once', async () => {
    server.keysAnswer.certificateKeys = [{ id: 'c1', publicKey: toBase64Url(new Uint8Array(32).fill(3)) }]
    // The map is first built from the keys the refill loaded; the unknown key forces one GET.
    assert.deepEqual(await sender.check(cert, expected), { ok: false, reason: 'unknown_key' })
    assert.deepEqual(server.calls, ['keys'])
    server.keysAnswer.certificateKeys.push({ id: 'c2', publicKey: pub })
    now += 60_000
    server.calls = []
    assert.equal((await sender.check(cert, expected))?.ok, true)
    assert.deepEqual(server.calls, ['keys'])
    server.calls = []
    assert.equal((await sender.check(cert, expected))?.ok, true)
    assert.deepEqual(server.calls, [], 'a known key needs no request')
  })

  test('unknown keys force at most one reload a minute, however many certificates name them', async () => {
    server.keysAnswer.certificateKeys = []
    await sender.check(cert, expected)
    server.calls = []
    const results = await Promise.all([1, 2, 3].map(() => sender.check(cert, expected)))
    assert.deepEqual(
      results.map((r) => r?.ok),
      [false, false, false],
    )
    assert.deepEqual(server.calls, [])
  })

  test('keys that cannot be loaded answer null', async () => {
    server.keysFailure = apiError(503, 'error')
    assert.equal(await make().check(cert, expected), null)
  })
})
