// RSA blind signatures, RFC 9474, variant RSABSSA-SHA384-PSS-Deterministic: EMSA-PSS with SHA-384,
// MGF1-SHA-384, a 48-byte salt and the identity message preparation. The inner functions take any
// modulus size and injected salt and blinding factor (the RFC's vectors use a 4096-bit key); only
// `blindPublicKey` pins the issuer key to 2048 bits.
import { sha384 } from '@noble/hashes/sha2.js'
import { concat, equalBytes, fromBase64Url, i2osp, os2ip, randomBytes } from './codec'
import { PSS_SALT_BYTES, TOKEN_KEY_BITS } from './constants'
import { SealedError } from './errors'

const HASH_BYTES = 48

export interface BlindKey {
  n: bigint
  e: bigint
  /** Modulus length in bytes. */
  k: number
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
export function blind(key: BlindKey, msg: Uint8Array): Blinded {
  const encoded = emsaPssEncode(msg, bitLength(key.n) - 1, randomBytes(PSS_SALT_BYTES))
  for (;;) {
    // k + 8 bytes (264 for a 2048-bit key) keep the reduction's bias negligible.
    const r = os2ip(randomBytes(key.k + 8)) % key.n
    if (r < 2n) continue
    const out = blindEncoded(key, encoded, r)
    if (out) return out
  }
}

/**
 * Blinds an encoded message with the factor `r`; null when r has no inverse modulo n. Refuses an
 * encoded message that shares a factor with n.
 */
export function blindEncoded(key: BlindKey, encoded: Uint8Array, r: bigint): Blinded | null {
  const m = os2ip(encoded)
  if (gcd(m, key.n) !== 1n) throw new SealedError('bad_key', 'message not invertible')
  const inverse = modInverse(r, key.n)
  if (inverse === null) return null
  const blinded = (m * modPow(r, key.e, key.n)) % key.n
  return { blinded: i2osp(blinded, key.k), inverse }
}

/** The signature of `msg` from the signer's blind signature; it must verify. */
export function finalize(key: BlindKey, msg: Uint8Array, blindSig: Uint8Array, inverse: bigint): Uint8Array {
  if (blindSig.length !== key.k) throw new SealedError('bad_signature', 'wrong length')
  const z = os2ip(blindSig)
  if (z >= key.n) throw new SealedError('bad_signature', 'out of range')
  const sig = i2osp((z * inverse) % key.n, key.k)
  if (!verify(key, msg, sig)) throw new SealedError('bad_signature')
  return sig
}

/** RSASSA-PSS verification (SHA-384, MGF1-SHA-384, salt 48) of `sig` over `msg`. */
export function verify(key: BlindKey, msg: Uint8Array, sig: Uint8Array): boolean {
  if (sig.length !== key.k) return false
  const s = os2ip(sig)
  if (s >= key.n) return false
  const emBits = bitLength(key.n) - 1
  const emLen = Math.ceil(emBits / 8)
  const m = modPow(s, key.e, key.n)
  if (m >= 1n << BigInt(8 * emLen)) return false
  return emsaPssVerify(msg, i2osp(m, emLen), emBits)
}

/** EMSA-PSS-ENCODE (RFC 8017 §9.1.1) with SHA-384 and the given salt. */
export function emsaPssEncode(msg: Uint8Array, emBits: number, salt: Uint8Array): Uint8Array {
  const emLen = Math.ceil(emBits / 8)
  if (emLen < HASH_BYTES + salt.length + 2) throw new SealedError('bad_key', 'key too small')
  const h = sha384(concat(new Uint8Array(8), sha384(msg), salt))
  const db = new Uint8Array(emLen - HASH_BYTES - 1)
  db[emLen - salt.length - HASH_BYTES - 2] = 0x01
  db.set(salt, db.length - salt.length)
  const mask = mgf1(h, db.length)
  for (let i = 0; i < db.length; i++) db[i] = db[i]! ^ mask[i]!
  db[0] = db[0]! & (0xff >> (8 * emLen - emBits))
  return concat(db, h, Uint8Array.of(0xbc))
}

/** EMSA-PSS-VERIFY (RFC 8017 §9.1.2) with SHA-384 and a 48-byte salt. */
function emsaPssVerify(msg: Uint8Array, em: Uint8Array, emBits: number): boolean {
  const emLen = em.length
  const sLen = PSS_SALT_BYTES
  if (emLen < HASH_BYTES + sLen + 2 || em[emLen - 1] !== 0xbc) return false
  const masked = em.subarray(0, emLen - HASH_BYTES - 1)
  const h = em.subarray(emLen - HASH_BYTES - 1, emLen - 1)
  const topBits = 8 * emLen - emBits
  if ((masked[0]! & ~(0xff >> topBits) & 0xff) !== 0) return false
  const mask = mgf1(h, masked.length)
  const db = masked.map((b, i) => b ^ mask[i]!)
  db[0] = db[0]! & (0xff >> topBits)
  const padEnd = emLen - HASH_BYTES - sLen - 2
  let bad = db[padEnd]! ^ 0x01
  for (let i = 0; i < padEnd; i++) bad |= db[i]!
  const salt = db.subarray(db.length - sLen)
  const h2 = sha384(concat(new Uint8Array(8), sha384(msg), salt))
  return bad === 0 && equalBytes(h, h2)
}

function mgf1(seed: Uint8Array, length: number): Uint8Array {
  const out = new Uint8Array(Math.ceil(length / HASH_BYTES) * HASH_BYTES)
  for (let c = 0; c * HASH_BYTES < length; c++) {
    out.set(sha384(concat(seed, i2osp(BigInt(c), 4))), c * HASH_BYTES)
  }
  return out.subarray(0, length)
}

export function bitLength(x: bigint): number {
  return x <= 0n ? 0 : x.toString(2).length
}

/**
 * base^exp mod m by a Montgomery ladder: the same multiplications for every bit of the exponent, so
 * the work depends on the exponent's length only, never on the (secret) base. Every exponent the
 * page uses is a public key's.
 */
export function modPow(base: bigint, exp: bigint, m: bigint): bigint {
  let r0 = 1n % m
  let r1 = base % m
  const bits = bitLength(exp)
  for (let i = bits - 1; i >= 0; i--) {
    const bit = (exp >> BigInt(i)) & 1n
    // Both products are computed every round; the bit only selects where they go.
    const prod = (r0 * r1) % m
    const sq0 = (r0 * r0) % m
    const sq1 = (r1 * r1) % m
    r0 = sq0 + bit * (prod - sq0)
    r1 = prod + bit * (sq1 - prod)
  }
  return r0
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
