// RSA blind signatures, RFC 9474, variant RSABSSA-SHA384-PSS-Deterministic: EMSA-PSS with SHA-384,
// MGF1-SHA-384, a 48-byte salt and the identity message preparation. The inner functions take any
// modulus size and injected salt and blinding factor (the RFC's vectors use a 4096-bit key); only
// `blindPublicKey` pins the issuer key to 2048 bits.
//
// The hashes and the final signature check are the platform's (Web Crypto). Every start fills the
// send-token wallet with 40 tokens, 14 hashes and a signature check each: in script that work ran on
// the page's thread, and the engine compiled the hash function in its optimising tiers. The blinding
// arithmetic, which Web Crypto has no operation for, stays here.
import { subtleCrypto } from '@/shared/lib/bytes'
import { concat, fromBase64Url, i2osp, os2ip, randomBytes, toBase64Url } from './codec'
import { PSS_SALT_BYTES, TOKEN_KEY_BITS } from './constants'
import { SealedError } from './errors'

const HASH_BYTES = 48

export interface BlindKey {
  n: bigint
  e: bigint
  /** Modulus length in bytes. */
  k: number
}

async function sha384(data: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await subtleCrypto().digest('SHA-384', data as Uint8Array<ArrayBuffer>))
}

/** Each key's platform form, imported once for all the signatures it checks. */
const verifyKeys = new WeakMap<BlindKey, Promise<CryptoKey>>()

function verifyKey(key: BlindKey): Promise<CryptoKey> {
  let imported = verifyKeys.get(key)
  if (!imported) {
    const jwk: JsonWebKey = { kty: 'RSA', n: toBase64Url(i2osp(key.n, key.k)), e: toBase64Url(i2osp(key.e, byteLength(key.e))), ext: true }
    imported = subtleCrypto().importKey('jwk', jwk, { name: 'RSA-PSS', hash: 'SHA-384' }, false, ['verify'])
    verifyKeys.set(key, imported)
  }
  return imported
}

function byteLength(x: bigint): number {
  return Math.max(1, Math.ceil(bitLength(x) / 8))
}

export interface Blinded {
  /** m · r^e mod n, as k bytes. */
  blinded: Uint8Array
  /** r⁻¹ mod n. */
  inverse: bigint
}

/** The public key of a `TokenKey`'s `jwk` ({n, e} as base64url big-endian integers). */
export function blindPublicKey(jwk: { n?: unknown; e?: unknown } | null | undefined): BlindKey {
  const refuse = () => new SealedError('bad_key', `expected a ${TOKEN_KEY_BITS}-bit RSA key`)
  if (typeof jwk !== 'object' || jwk === null) throw refuse()
  let n: bigint
  let e: bigint
  try {
    n = os2ip(fromBase64Url(jwk.n))
    e = os2ip(fromBase64Url(jwk.e))
  } catch {
    throw refuse()
  }
  if (bitLength(n) !== TOKEN_KEY_BITS || e < 3n || (e & 1n) === 0n) throw refuse()
  return { n, e, k: TOKEN_KEY_BITS / 8 }
}

/** A key of any size, for the internals and their vectors. */
export function rsaKey(n: bigint, e: bigint): BlindKey {
  return { n, e, k: Math.ceil(bitLength(n) / 8) }
}

/** Blinds `msg` for the signer with fresh random salt and blinding factor. */
export async function blind(key: BlindKey, msg: Uint8Array): Promise<Blinded> {
  return (await blindAll(key, [msg]))[0]!
}

/**
 * Blinds each of `msgs` for the signer, each with fresh random salt and blinding factor: what `blind`
 * does for each, but the inverses of all the blinding factors cost one modular inversion in all.
 */
export async function blindAll(key: BlindKey, msgs: readonly Uint8Array[]): Promise<Blinded[]> {
  const emBits = bitLength(key.n) - 1
  const encoded = await Promise.all(msgs.map((msg) => emsaPssEncode(msg, emBits, randomBytes(PSS_SALT_BYTES))))
  for (;;) {
    const out = blindEncodedAll(
      key,
      encoded,
      encoded.map(() => blindingFactor(key)),
    )
    if (out) return out
  }
}

/** A uniform random blinding factor in [2, n). */
function blindingFactor(key: BlindKey): bigint {
  for (;;) {
    // k + 8 bytes (264 for a 2048-bit key) keep the reduction's bias negligible.
    const r = os2ip(randomBytes(key.k + 8)) % key.n
    if (r >= 2n) return r
  }
}

/**
 * Blinds an encoded message with the factor `r`; null when r has no inverse modulo n. Refuses an
 * encoded message that shares a factor with n.
 */
export function blindEncoded(key: BlindKey, encoded: Uint8Array, r: bigint): Blinded | null {
  return blindEncodedAll(key, [encoded], [r])?.[0] ?? null
}

/**
 * Blinds each encoded message with its factor (`rs[i]` for `encoded[i]`); null when a factor has no
 * inverse modulo n. Refuses an encoded message that shares a factor with n.
 *
 * The factors' inverses come from one inversion (Montgomery's batch inversion): with x_i = m_i·r_i,
 * the inverse of the product of all x_i gives each x_i⁻¹ by multiplications alone, and
 * r_i⁻¹ = x_i⁻¹·m_i. The product is invertible exactly when every m_i and every r_i is, so the one
 * inversion also checks every message; only when it fails are they checked one by one, to tell a
 * message that cannot be blinded from a factor to draw again. A token request of 40 messages so costs
 * one extended Euclid instead of 80 Euclid runs, each a long chain of big-number divisions.
 */
export function blindEncodedAll(key: BlindKey, encoded: readonly Uint8Array[], rs: readonly bigint[]): Blinded[] | null {
  if (rs.length !== encoded.length) throw new Error('one blinding factor per message')
  const { n } = key
  const ms = encoded.map(os2ip)
  const xs = ms.map((m, i) => (m * rs[i]!) % n)
  // prefix[i] = x_0 · … · x_i mod n
  const prefix: bigint[] = []
  for (const x of xs) prefix.push(prefix.length === 0 ? x : (prefix[prefix.length - 1]! * x) % n)
  let inv = prefix.length === 0 ? 1n : modInverse(prefix[prefix.length - 1]!, n)
  if (inv === null) {
    for (const m of ms) if (gcd(m, n) !== 1n) throw new SealedError('bad_key', 'message not invertible')
    return null
  }
  const out: Blinded[] = new Array(xs.length)
  for (let i = xs.length - 1; i >= 0; i--) {
    // inv is (x_0 · … · x_i)⁻¹ here
    const xInverse = i === 0 ? inv : (inv * prefix[i - 1]!) % n
    inv = (inv * xs[i]!) % n
    const m = ms[i]!
    const blinded = (m * modPow(rs[i]!, key.e, n)) % n
    out[i] = { blinded: i2osp(blinded, key.k), inverse: (xInverse * m) % n }
  }
  return out
}

/** The signature of `msg` from the signer's blind signature; it must verify. */
export async function finalize(key: BlindKey, msg: Uint8Array, blindSig: Uint8Array, inverse: bigint): Promise<Uint8Array> {
  if (blindSig.length !== key.k) throw new SealedError('bad_signature', 'wrong length')
  const z = os2ip(blindSig)
  if (z >= key.n) throw new SealedError('bad_signature', 'out of range')
  const sig = i2osp((z * inverse) % key.n, key.k)
  if (!(await verify(key, msg, sig))) throw new SealedError('bad_signature')
  return sig
}

/** RSASSA-PSS verification (SHA-384, MGF1-SHA-384, salt 48) of `sig` over `msg`. */
export async function verify(key: BlindKey, msg: Uint8Array, sig: Uint8Array): Promise<boolean> {
  if (sig.length !== key.k || os2ip(sig) >= key.n) return false
  return subtleCrypto().verify(
    { name: 'RSA-PSS', saltLength: PSS_SALT_BYTES },
    await verifyKey(key),
    sig as Uint8Array<ArrayBuffer>,
    msg as Uint8Array<ArrayBuffer>,
  )
}

/** EMSA-PSS-ENCODE (RFC 8017 §9.1.1) with SHA-384 and the given salt. */
export async function emsaPssEncode(msg: Uint8Array, emBits: number, salt: Uint8Array): Promise<Uint8Array> {
  const emLen = Math.ceil(emBits / 8)
  if (emLen < HASH_BYTES + salt.length + 2) throw new SealedError('bad_key', 'key too small')
  const h = await sha384(concat(new Uint8Array(8), await sha384(msg), salt))
  const db = new Uint8Array(emLen - HASH_BYTES - 1)
  db[emLen - salt.length - HASH_BYTES - 2] = 0x01
  db.set(salt, db.length - salt.length)
  const mask = await mgf1(h, db.length)
  for (let i = 0; i < db.length; i++) db[i] = db[i]! ^ mask[i]!
  db[0] = db[0]! & (0xff >> (8 * emLen - emBits))
  return concat(db, h, Uint8Array.of(0xbc))
}

async function mgf1(seed: Uint8Array, length: number): Promise<Uint8Array> {
  const blocks = Array.from({ length: Math.ceil(length / HASH_BYTES) }, (_, c) => sha384(concat(seed, i2osp(BigInt(c), 4))))
  return concat(...(await Promise.all(blocks))).subarray(0, length)
}

export function bitLength(x: bigint): number {
  return x <= 0n ? 0 : x.toString(2).length
}

/**
 * base^exp mod m by square-and-multiply from the exponent's top bit. Which multiplications are done
 * depends on the exponent's bits alone, never on the base (a blinding factor may be secret); every
 * exponent the page uses is a public key's, so that costs nothing to hide, and the usual exponent
 * 65537 takes 19 products instead of a ladder's 51.
 */
export function modPow(base: bigint, exp: bigint, m: bigint): bigint {
  const b = base % m
  let r = 1n % m
  for (let i = bitLength(exp) - 1; i >= 0; i--) {
    r = (r * r) % m
    if ((exp >> BigInt(i)) & 1n) r = (r * b) % m
  }
  return r
}

function gcd(a: bigint, b: bigint): bigint {
  while (b !== 0n) [a, b] = [b, a % b]
  return a
}

/** a⁻¹ mod m, or null when a and m share a factor. */
export function modInverse(a: bigint, m: bigint): bigint | null {
  let [oldR, r] = [((a % m) + m) % m, m]
  let [oldS, s] = [1n, 0n]
  while (r !== 0n) {
    const q = oldR / r
    ;[oldR, r] = [r, oldR - q * r]
    ;[oldS, s] = [s, oldS - q * s]
  }
  if (oldR !== 1n) return null
  return ((oldS % m) + m) % m
}
