// Sender certificates signed by Node's Ed25519 and checked by the page: one mutation per rejection.
import assert from 'node:assert/strict'
import { generateKeyPairSync, sign, type KeyObject } from 'node:crypto'
import { describe, test } from 'node:test'
import { CERTIFICATE_CONTEXT, certificateToSign, checkCertificate, encodeCertificate, parseCertificate } from './certificate'
import { toBase64Url } from './codec'

const AT = 1_700_000_000_000
const SIG_KEY = new Uint8Array(32).fill(9)
const EXPECTED = { userId: 'u1', deviceId: 'd1', signatureKey: SIG_KEY, at: AT }

function keyPair(): { priv: KeyObject; pub: Uint8Array } {
  const { privateKey, publicKey } = generateKeyPairSync('ed25519')
  const raw = Buffer.from((publicKey.export({ format: 'jwk' }) as { x: string }).x, 'base64url')
  return { priv: privateKey, pub: new Uint8Array(raw) }
}
const issuer = keyPair()
const stranger = keyPair()
const KEYS = new Map([['k1', issuer.pub]])

const BODY = { v: 1, keyId: 'k1', userId: 'u1', deviceId: 'd1', signatureKey: toBase64Url(SIG_KEY), expiresAt: AT + 1000 }
const b64 = (text: string) => Buffer.from(text).toString('base64url')

/** A certificate over `body` (its JSON text), signed over context + body unless told otherwise. */
function issue(body: unknown, { by = issuer.priv, context = CERTIFICATE_CONTEXT } = {}): string {
  const bodyBytes = Buffer.from(JSON.stringify(body))
  const signature = sign(null, Buffer.concat([context, bodyBytes]), by)
  return encodeCertificate(bodyBytes, signature)
}
const good = issue(BODY)
const [goodBody, goodSig] = good.split('.') as [string, string]

describe('checkCertificate', () => {
  test('a well-formed certificate of the expected sender passes and answers its body', () => {
    assert.deepEqual(checkCertificate(good, KEYS, EXPECTED), { ok: true, body: BODY })
    // Valid up to and including its expiry instant.
    assert.equal(checkCertificate(good, KEYS, { ...EXPECTED, at: BODY.expiresAt }).ok, true)
  })

  const CASES: [name: string, cert: unknown, reason: string][] = [
    ['mal-1 not a string', 42, 'malformed'],
    ['mal-2 over 2048 characters', issue({ ...BODY, pad: 'x'.repeat(1400) }), 'malformed'],
    ['mal-3 three parts', `${good}.AA`, 'malformed'],
    ['mal-4 body not base64url', `${goodBody}=.${goodSig}`, 'malformed'],
    ['mal-5 63-byte signature', `${goodBody}.${toBase64Url(new Uint8Array(63))}`, 'malformed'],
    ['mal-6 body not JSON', `${b64('{v:1}')}.${goodSig}`, 'malformed'],
    ['mal-7 body not UTF-8', `${toBase64Url(Uint8Array.of(0x7b, 0xff, 0x7d))}.${goodSig}`, 'malformed'],
    ['mal-8 v 2', issue({ ...BODY, v: 2 }), 'malformed'],
    ['mal-9 empty keyId', issue({ ...BODY, keyId: '' }), 'malformed'],
    ['mal-10 no userId', issue({ ...BODY, userId: undefined }), 'malformed'],
    ['mal-11 numeric deviceId', issue({ ...BODY, deviceId: 7 }), 'malformed'],
    ['mal-12 fractional expiresAt', issue({ ...BODY, expiresAt: AT + 0.5 }), 'malformed'],
    ['mal-13 body is an array', issue([BODY]), 'malformed'],
    ['key-1 unknown key id', issue({ ...BODY, keyId: 'k9' }), 'unknown_key'],
    ['sig-1 signed by another key', issue(BODY, { by: stranger.priv }), 'bad_signature'],
    ['sig-2 signed without the context', issue(BODY, { context: Buffer.alloc(0) }), 'bad_signature'],
    ['sig-3 body changed after signing', `${b64(JSON.stringify({ ...BODY, userId: 'u2' }))}.${goodSig}`, 'bad_signature'],
    ['exp-1 expired', issue({ ...BODY, expiresAt: AT - 1 }), 'expired'],
    ['exp-2 expiry before sender', issue({ ...BODY, expiresAt: AT - 1, userId: 'u2' }), 'expired'],
    ['snd-1 another user', issue({ ...BODY, userId: 'u2' }), 'wrong_sender'],
    ['snd-2 another device', issue({ ...BODY, deviceId: 'd2' }), 'wrong_sender'],
    ['skey-1 signature key not base64url', issue({ ...BODY, signatureKey: 'QR' }), 'malformed'],
    ['skey-2 another signature key', issue({ ...BODY, signatureKey: toBase64Url(new Uint8Array(32)) }), 'wrong_key'],
  ]
  for (const [name, cert, reason] of CASES) {
    test(name, () => assert.deepEqual(checkCertificate(cert, KEYS, EXPECTED), { ok: false, reason }))
  }

  test('a public key that is not a curve point is a bad signature, not a crash', () => {
    const keys = new Map([['k1', new Uint8Array(32).fill(0xff)]])
    assert.deepEqual(checkCertificate(good, keys, EXPECTED), { ok: false, reason: 'bad_signature' })
  })
})

test("parseCertificate keeps the issuer's body bytes; certificateToSign writes the same for its own JSON", () => {
  const parsed = parseCertificate(good)
  const { bodyBytes, signed } = certificateToSign(BODY as never)
  assert.deepEqual(parsed.signed, signed)
  assert.equal(signed.length, 29 + bodyBytes.length)
  assert.equal(parsed.signature.length, 64)
})
