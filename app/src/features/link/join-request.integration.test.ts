import assert from 'node:assert/strict'
import { describe, test } from 'node:test'

import { concat, fromBase64Url, randomBytes, toBase64Url, utf8 } from './bytes'
import { LinkProtocolError } from './errors'
import { openJoinRequest, sealJoinRequest } from './join-request'
import { hchacha20, oracleKey, oracleOpen, oracleSeal } from '../../../test/support/openssl-oracle'

const LINK = 'link-id-0001'
const USER = 'user-1'
const TK = randomBytes(32)
const SIG = randomBytes(32)

/** A join request with any JSON text, sealed by the independent implementation. */
function forged(
  json: string,
  { transferKey = TK, linkId = LINK, sealLinkId = linkId }: { transferKey?: Uint8Array; linkId?: string; sealLinkId?: string } = {},
): string {
  const nonce = randomBytes(24)
  return toBase64Url(concat(nonce, oracleSeal(oracleKey(transferKey, sealLinkId, 'join'), nonce, utf8(linkId), utf8(json))))
}

function request(changes: Record<string, unknown> = {}): string {
  return JSON.stringify({ v: 1, linkId: LINK, userId: USER, deviceId: 'desktop-1', signatureKey: toBase64Url(SIG), ...changes })
}

test('the test oracle computes HChaCha20 as published', () => {
  const key = new Uint8Array(32).map((_, i) => i)
  const nonce = new Uint8Array(Buffer.from('000000090000004a0000000031415927', 'hex'))
  assert.equal(Buffer.from(hchacha20(key, nonce)).toString('hex'), '82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc')
})

describe('sealJoinRequest', () => {
  test('writes nonce and ciphertext of the request, members in order, under the join key and link id', () => {
    const text = sealJoinRequest(TK, LINK, {
      userId: USER,
      deviceId: 'desktop-1',
      signatureKey: SIG,
      lanUrl: 'http://10.0.0.2:8080/abcdefghijklmnop',
    })
    const bytes = fromBase64Url(text)
    const plain = oracleOpen(oracleKey(TK, LINK, 'join'), bytes.subarray(0, 24), utf8(LINK), bytes.subarray(24))
    assert.ok(plain, 'the independent implementation opens it')
    assert.equal(
      Buffer.from(plain).toString('utf8'),
      `{"v":1,"linkId":"${LINK}","userId":"${USER}","deviceId":"desktop-1","signatureKey":"${toBase64Url(SIG)}",` +
        `"lanUrl":"http://10.0.0.2:8080/abcdefghijklmnop"}`,
    )
    assert.equal(oracleOpen(oracleKey(TK, LINK, 'history'), bytes.subarray(0, 24), utf8(LINK), bytes.subarray(24)), null)
  })

  test('round trips, with and without a local address', () => {
    const fields = { userId: USER, deviceId: 'desktop-1', signatureKey: SIG }
    assert.deepEqual(openJoinRequest(TK, LINK, USER, sealJoinRequest(TK, LINK, fields)), fields)
    const withLan = { ...fields, lanUrl: 'http://192.168.1.5:9000/0123456789abcdef' }
    assert.deepEqual(openJoinRequest(TK, LINK, USER, sealJoinRequest(TK, LINK, withLan)), withLan)
    assert.deepEqual(openJoinRequest(TK, LINK, USER, sealJoinRequest(TK, LINK, { ...fields, lanUrl: '' })), fields)
    assert.equal(sealJoinRequest(TK, LINK, fields) === sealJoinRequest(TK, LINK, fields), false, 'fresh nonces')
  })
})

describe('openJoinRequest', () => {
  test('accepts a device id of 64 characters, counted as characters', () => {
    for (const deviceId of ['d'.repeat(64), '\u{1f600}'.repeat(64)]) {
      assert.equal(openJoinRequest(TK, LINK, USER, forged(request({ deviceId }))).deviceId, deviceId)
    }
  })

  const ROWS: [name: string, sealed: () => string, code: string, message: string][] = [
    ['not base64url', () => forged(request()) + '=', 'bad_message', 'bad base64url'],
    ['39 bytes', () => toBase64Url(randomBytes(39)), 'bad_message', 'join request too short'],
    [
      'another transfer key',
      () => forged(request(), { transferKey: randomBytes(32) }),
      'open_failed',
      'join request not sealed with this link',
    ],
    [
      'key of another link',
      () => forged(request(), { sealLinkId: 'link-id-0002' }),
      'open_failed',
      'join request not sealed with this link',
    ],
    [
      'aad of another link',
      () => forged(request(), { linkId: 'link-id-0002', sealLinkId: LINK }),
      'open_failed',
      'join request not sealed with this link',
    ],
    [
      'tampered',
      () => {
        const b = fromBase64Url(forged(request()))
        b[30]! ^= 1
        return toBase64Url(b)
      },
      'open_failed',
      'join request not sealed with this link',
    ],
    ['empty ciphertext under the right key', () => forged(''), 'bad_message', 'not JSON'],
    ['not JSON', () => forged('{"v":1,'), 'bad_message', 'not JSON'],
    ['version 2', () => forged(request({ v: 2 })), 'unsupported_version', 'join request version 2'],
    ['version as a string', () => forged(request({ v: '1' })), 'unsupported_version', 'join request version "1"'],
    ['no version', () => forged(request({ v: undefined })), 'unsupported_version', 'join request version undefined'],
    ['an array', () => forged('[1]'), 'unsupported_version', 'join request version undefined'],
    ['another user', () => forged(request({ userId: 'user-2' })), 'wrong_link', 'join request names another link or account'],
    ['another link inside', () => forged(request({ linkId: 'link-id-0002' })), 'wrong_link', 'join request names another link or account'],
    ['device id of 65', () => forged(request({ deviceId: 'd'.repeat(65) })), 'bad_message', 'bad device id'],
    ['empty device id', () => forged(request({ deviceId: '' })), 'bad_message', 'bad device id'],
    ['device id a number', () => forged(request({ deviceId: 7 })), 'bad_message', 'bad device id'],
    ['local address a number', () => forged(request({ lanUrl: 7 })), 'bad_message', 'bad local address'],
    ['signature key padded', () => forged(request({ signatureKey: toBase64Url(SIG) + '=' })), 'bad_message', 'bad base64url'],
    ['signature key missing', () => forged(request({ signatureKey: undefined })), 'bad_message', 'bad base64url'],
  ]
  for (const [name, sealed, code, message] of ROWS) {
    test(name, () => {
      assert.throws(
        () => openJoinRequest(TK, LINK, USER, sealed()),
        (e: unknown) => e instanceof LinkProtocolError && e.code === code && e.message === message,
      )
    })
  }
})
