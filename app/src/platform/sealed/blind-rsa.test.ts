// Blind RSA against the RFC 9474 vectors and Node's own RSA: the signer's side is Node's raw RSA
// private operation, and every finished token must verify as a standard RSASSA-PSS signature.
import assert from 'node:assert/strict'
import {
  constants,
  createPrivateKey,
  createPublicKey,
  generateKeyPairSync,
  privateDecrypt,
  verify as nodeVerify,
  type KeyObject,
} from 'node:crypto'
import { readFileSync } from 'node:fs'
import { describe, test } from 'node:test'
import {
  bitLength,
  blind,
  blindEncoded,
  blindEncodedAll,
  blindPublicKey,
  emsaPssEncode,
  finalize,
  modInverse,
  modPow,
  rsaKey,
  verify,
  type BlindKey,
} from './blind-rsa'
import { i2osp, os2ip, toBase64Url } from './codec'
import { SealedError } from './errors'
import { sendTokenMessage, TokenRequest } from './tokens'

interface Vector {
  p: string
  q: string
  n: string
  e: string
  d: string
  msg: string
  msg_prefix?: string
  salt: string
  inv: string
  encoded_msg: string
  blinded_msg: string
  blind_sig: string
  sig: string
}

const VECTORS: Vector[] = JSON.parse(readFileSync(new URL('../../../../testdata/blind-rsa/rfc9474-vectors.json', import.meta.url), 'utf8'))
const hex = (h: string) => Uint8Array.from(Buffer.from(h, 'hex'))
const big = (h: string) => BigInt('0x' + h)
const b64u = (x: bigint) => Buffer.from(x.toString(16).padStart(2 * Math.ceil(x.toString(16).length / 2), '0'), 'hex').toString('base64url')

/** Node's private key for the vector's numbers: the signer, independent of our arithmetic. */
function nodePrivateKey(v: Vector) {
  const [p, q, d] = [big(v.p), big(v.q), big(v.d)]
  return createPrivateKey({
    format: 'jwk',
    key: {
      kty: 'RSA',
      n: b64u(big(v.n)),
      e: b64u(big(v.e)),
      d: b64u(d),
      p: b64u(p),
      q: b64u(q),
      dp: b64u(d % (p - 1n)),
      dq: b64u(d % (q - 1n)),
      qi: b64u(modInverse(q, p)!),
    },
  })
}

/** The signer's blind signature: Node's raw RSA private operation, blinded^d mod n. */
const rawSign = (key: KeyObject, blinded: Uint8Array) => new Uint8Array(privateDecrypt({ key, padding: constants.RSA_NO_PADDING }, blinded))

const pssVerify = (key: KeyObject, msg: Uint8Array, sig: Uint8Array) =>
  nodeVerify('sha384', msg, { key, padding: constants.RSA_PKCS1_PSS_PADDING, saltLength: 48 }, sig)

describe('RFC 9474 vectors (RSABSSA-SHA384-PSS-Deterministic)', () => {
  test('every vector of the variant: encoding, blinding, signing, finalizing, verifying', async () => {
    // Our variant: 48-byte salt and no randomising prefix; the PSSZERO and randomized vectors are others'.
    const ours = VECTORS.map((v, i) => [i, v] as const).filter(([, v]) => v.salt.length === 96 && !v.msg_prefix)
    assert.ok(ours.length > 0, 'no vector of the variant was found')
    for (const [i, v] of ours) {
      const at = `vector ${i}`
      const key: BlindKey = rsaKey(big(v.n), big(v.e))
      const msg = hex(v.msg)
      const encoded = await emsaPssEncode(msg, bitLength(key.n) - 1, hex(v.salt))
      assert.equal(Buffer.from(encoded).toString('hex'), v.encoded_msg, `${at}: encoded_msg`)
      const r = modInverse(big(v.inv), key.n)!
      const blinded = blindEncoded(key, encoded, r)!
      assert.equal(Buffer.from(blinded.blinded).toString('hex'), v.blinded_msg, `${at}: blinded_msg`)
      assert.equal(blinded.inverse, big(v.inv), `${at}: inv`)
      const signer = nodePrivateKey(v)
      assert.equal(Buffer.from(rawSign(signer, blinded.blinded)).toString('hex'), v.blind_sig, `${at}: blind_sig`)
      const sig = await finalize(key, msg, hex(v.blind_sig), big(v.inv))
      assert.equal(Buffer.from(sig).toString('hex'), v.sig, `${at}: sig`)
      assert.equal(await verify(key, msg, sig), true, `${at}: verify`)
      assert.equal(pssVerify(createPublicKey(signer), msg, sig), true, `${at}: Node verifies`)
    }
  })
})

describe('issuer keys', () => {
  const { publicKey, privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 })
  const jwk = publicKey.export({ format: 'jwk' }) as { n: string; e: string }

  test('a 2048-bit key reads as {n, e, k = 256}', () => {
    const key = blindPublicKey(jwk)
    assert.equal(key.k, 256)
    assert.equal(toBase64Url(i2osp(key.n, 256)), jwk.n)
  })

  const n = os2ip(Buffer.from(jwk.n, 'base64url'))
  const CASES: [name: string, jwk: unknown][] = [
    ['key-1 2047-bit modulus', { n: b64u(n >> 1n), e: jwk.e }],
    ['key-2 2049-bit modulus', { n: b64u((n << 1n) | 1n), e: jwk.e }],
    ['key-3 even exponent', { n: jwk.n, e: b64u(65536n) }],
    ['key-4 exponent 1', { n: jwk.n, e: 'AQ' }],
    ['key-5 padded modulus', { n: jwk.n + '=', e: jwk.e }],
    ['key-6 no exponent', { n: jwk.n }],
    ['key-7 not an object', null],
  ]
  for (const [name, bad] of CASES) {
    test(name, () =>
      assert.throws(
        () => blindPublicKey(bad as never),
        (e: SealedError) => e.code === 'bad_key' && e.message === 'expected a 2048-bit RSA key',
      ),
    )
  }

  test('finished send tokens verify with Node as RSASSA-PSS SHA-384, salt 48', async () => {
    const request = await TokenRequest.create({ id: 'k1', jwk, spendableUntil: 0 }, 3)
    const signatures = request.blinded.map((b) => toBase64Url(rawSign(privateKey, Buffer.from(b, 'base64url'))))
    const tokens = await request.finish(signatures)
    assert.equal(tokens.length, 3)
    assert.equal(new Set(tokens.map((t) => t.nonce)).size, 3)
    for (const t of tokens) {
      assert.equal(t.keyId, 'k1')
      const msg = sendTokenMessage(Buffer.from(t.nonce, 'base64url'))
      assert.equal(msg.length, 53)
      assert.equal(pssVerify(publicKey, msg, Buffer.from(t.signature, 'base64url')), true)
    }
  })

  describe('tampering is refused', async () => {
    const key = blindPublicKey(jwk)
    const msg = sendTokenMessage(new Uint8Array(32).fill(7))
    const { blinded, inverse } = await blind(key, msg)
    const blindSig = rawSign(privateKey, blinded)
    const sig = await finalize(key, msg, blindSig, inverse)
    const flip = (b: Uint8Array, i: number) => b.map((x, j) => (j === i ? x ^ 1 : x))

    const FINALIZE: [name: string, z: Uint8Array, inv: bigint, message: string][] = [
      ['fin-1 short blind signature', blindSig.subarray(1), inverse, 'wrong length'],
      ['fin-2 blind signature at n', i2osp(key.n, 256), inverse, 'out of range'],
      ['fin-3 flipped byte', flip(blindSig, 100), inverse, 'bad_signature'],
      ['fin-4 wrong inverse', blindSig, (inverse + 1n) % key.n, 'bad_signature'],
    ]
    for (const [name, z, inv, message] of FINALIZE) {
      test(name, () => assert.rejects(finalize(key, msg, z, inv), (e: SealedError) => e.code === 'bad_signature' && e.message === message))
    }

    test('verify answers false for another message, a flipped signature, or one not below n', async () => {
      assert.equal(await verify(key, msg, sig), true)
      assert.equal(await verify(key, flip(msg, 30), sig), false)
      assert.equal(await verify(key, msg, flip(sig, 255)), false)
      assert.equal(await verify(key, msg, i2osp(key.n, 256)), false)
      assert.equal(await verify(key, msg, sig.subarray(1)), false)
    })

    test('finish needs one signature per blinded token', async () => {
      const request = await TokenRequest.create({ id: 'k1', jwk, spendableUntil: 0 }, 2)
      const one = toBase64Url(rawSign(privateKey, Buffer.from(request.blinded[0]!, 'base64url')))
      await assert.rejects(request.finish([one]), (e: SealedError) => e.message === 'one signature per blinded token')
    })

    test("blinding many messages at once gives each its own factor's blinding and inverse", async () => {
      const encs = await Promise.all(
        [1, 2, 3, 4, 5].map((i) =>
          emsaPssEncode(sendTokenMessage(new Uint8Array(32).fill(i)), bitLength(key.n) - 1, new Uint8Array(48).fill(i)),
        ),
      )
      const rs = [3n, key.n - 2n, 1n << 2000n, 12345678901234567890n, (key.n >> 1n) + 7n]
      const all = blindEncodedAll(key, encs, rs)!
      assert.equal(all.length, 5)
      all.forEach((b, i) => {
        assert.equal((b.inverse * rs[i]!) % key.n, 1n, `inverse ${i}`)
        assert.equal(os2ip(b.blinded), (os2ip(encs[i]!) * modPow(rs[i]!, key.e, key.n)) % key.n, `blinded ${i}`)
        assert.deepEqual(b, blindEncoded(key, encs[i]!, rs[i]!), `alone ${i}`)
      })
    })

    test('a batch with a factor that has no inverse is drawn again; one with a message sharing a factor with n is refused', () => {
      const small = rsaKey(15n, 3n)
      const [two, four, six] = [2, 4, 6].map((b) => Uint8Array.of(b))
      assert.equal(blindEncodedAll(small, [two, four], [2n, 5n]), null)
      assert.deepEqual(
        blindEncodedAll(small, [two, four], [2n, 7n])!.map((b) => b.inverse),
        [8n, 13n],
      )
      assert.throws(
        () => blindEncodedAll(small, [two, six], [2n, 2n]),
        (e: SealedError) => e.code === 'bad_key' && e.message === 'message not invertible',
      )
    })

    test('a message sharing a factor with n cannot be blinded', () => {
      assert.throws(
        () => blindEncoded(rsaKey(15n, 3n), Uint8Array.of(6), 2n),
        (e: SealedError) => e.code === 'bad_key' && e.message === 'message not invertible',
      )
    })
  })
})
