// HPKE (RFC 9180) in base mode for one suite: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM.

import { gcm } from '@noble/ciphers/aes.js'
import { x25519 } from '@noble/curves/ed25519.js'
import { expand, extract } from '@noble/hashes/hkdf.js'
import { sha256 } from '@noble/hashes/sha2.js'

import { concat, i2osp, randomBytes, utf8 } from './bytes'
import { LinkProtocolError } from './errors'

export const KEM_ID = 0x0020
export const KDF_ID = 0x0001
export const AEAD_ID = 0x0001
const N_SECRET = 32 // Nsk, Npk, Nenc and Nsecret of the KEM
const N_KEY = 16
const N_NONCE = 12
const N_HASH = 32
const MODE_BASE = 0

const VERSION_LABEL = utf8('HPKE-v1')
const KEM_SUITE = concat(utf8('KEM'), i2osp(KEM_ID, 2))
const HPKE_SUITE = concat(utf8('HPKE'), i2osp(KEM_ID, 2), i2osp(KDF_ID, 2), i2osp(AEAD_ID, 2))
const EMPTY = new Uint8Array(0)

export interface KeyPair {
  privateKey: Uint8Array
  publicKey: Uint8Array
}

export interface Sealed {
  /** The encapsulated key: the sender's ephemeral public key. */
  kemOutput: Uint8Array
  ciphertext: Uint8Array
}

function labeledExtract(suite: Uint8Array, salt: Uint8Array, label: string, ikm: Uint8Array): Uint8Array {
  return extract(sha256, concat(VERSION_LABEL, suite, utf8(label), ikm), salt)
}

function labeledExpand(suite: Uint8Array, prk: Uint8Array, label: string, info: Uint8Array, length: number) {
  return expand(sha256, prk, concat(i2osp(length, 2), VERSION_LABEL, suite, utf8(label), info), length)
}

/** RFC 9180's DeriveKeyPair for X25519. */
export function deriveKeyPair(ikm: Uint8Array): KeyPair {
  const prk = labeledExtract(KEM_SUITE, EMPTY, 'dkp_prk', ikm)
  const privateKey = labeledExpand(KEM_SUITE, prk, 'sk', EMPTY, N_SECRET)
  return { privateKey, publicKey: x25519.getPublicKey(privateKey) }
}

export function generateKeyPair(): KeyPair {
  return deriveKeyPair(randomBytes(N_SECRET))
}

// Field prime and curve constant of Curve25519.
const P = 2n ** 255n - 19n
const A = 486662n
// u-coordinates of the points whose order divides the cofactor (on the curve or on its twist).
const LOW_ORDER = new Set([
  0n,
  1n,
  P - 1n,
  325606250916557431795983626356110631294008115727848805560023387167927233504n,
  39382357235489614581723060781553021112529911719440698176882885853963445705823n,
])

function powMod(base: bigint, exponent: bigint): bigint {
  let result = 1n
  let b = base % P
  let e = exponent
  while (e > 0n) {
    if (e & 1n) result = (result * b) % P
    b = (b * b) % P
    e >>= 1n
  }
  return result
}

/**
 * Refuses a recipient key that is not 32 bytes, is not the canonical u-coordinate of a point on
 * Curve25519, or is a point of small order.
 */
export function checkPublicKey(key: Uint8Array): void {
  if (!(key instanceof Uint8Array) || key.length !== N_SECRET) {
    throw new LinkProtocolError('bad_key', 'an X25519 public key is 32 bytes')
  }
  let u = 0n
  for (let i = N_SECRET - 1; i >= 0; i--) u = (u << 8n) | BigInt(key[i]!)
  if (u >= P) throw new LinkProtocolError('bad_key', 'not an X25519 public key')
  if (LOW_ORDER.has(u)) throw new LinkProtocolError('bad_key', 'low-order public key')
  // On the curve v^2 = u^3 + A u^2 + u exactly when the right side is a square (Euler's criterion).
  const rhs = (((u * u) % P) * u + ((A * u) % P) * u + u) % P
  if (rhs !== 0n && powMod(rhs, (P - 1n) / 2n) !== 1n) {
    throw new LinkProtocolError('bad_key', 'not an X25519 public key')
  }
}

function dh(privateKey: Uint8Array, publicKey: Uint8Array): Uint8Array {
  checkPublicKey(publicKey)
  let shared: Uint8Array
  try {
    shared = x25519.getSharedSecret(privateKey, publicKey)
  } catch {
    throw new LinkProtocolError('bad_key', 'low-order public key')
  }
  if (shared.every((b) => b === 0)) throw new LinkProtocolError('bad_key', 'low-order public key')
  return shared
}

function extractAndExpand(dhSecret: Uint8Array, kemContext: Uint8Array): Uint8Array {
  const prk = labeledExtract(KEM_SUITE, EMPTY, 'eae_prk', dhSecret)
  return labeledExpand(KEM_SUITE, prk, 'shared_secret', kemContext, N_SECRET)
}

/** Encap with a given ephemeral key pair; `seal` draws a fresh one. */
export function encapsulate(recipient: Uint8Array, ephemeral: KeyPair): { sharedSecret: Uint8Array; enc: Uint8Array } {
  const dhSecret = dh(ephemeral.privateKey, recipient)
  const enc = ephemeral.publicKey
  return { sharedSecret: extractAndExpand(dhSecret, concat(enc, recipient)), enc }
}

export function decapsulate(enc: Uint8Array, recipient: KeyPair): Uint8Array {
  const dhSecret = dh(recipient.privateKey, enc)
  return extractAndExpand(dhSecret, concat(enc, recipient.publicKey))
}

export interface KeySchedule {
  keyScheduleContext: Uint8Array
  secret: Uint8Array
  key: Uint8Array
  baseNonce: Uint8Array
  exporterSecret: Uint8Array
}

export function keySchedule(sharedSecret: Uint8Array, info: Uint8Array): KeySchedule {
  const pskIdHash = labeledExtract(HPKE_SUITE, EMPTY, 'psk_id_hash', EMPTY)
  const infoHash = labeledExtract(HPKE_SUITE, EMPTY, 'info_hash', info)
  const keyScheduleContext = concat(Uint8Array.of(MODE_BASE), pskIdHash, infoHash)
  const secret = labeledExtract(HPKE_SUITE, sharedSecret, 'secret', EMPTY)
  return {
    keyScheduleContext,
    secret,
    key: labeledExpand(HPKE_SUITE, secret, 'key', keyScheduleContext, N_KEY),
    baseNonce: labeledExpand(HPKE_SUITE, secret, 'base_nonce', keyScheduleContext, N_NONCE),
    exporterSecret: labeledExpand(HPKE_SUITE, secret, 'exp', keyScheduleContext, N_HASH),
  }
}

/** An encryption context of one side: messages are numbered from 0 in the order they are sealed or opened. */
export class HpkeContext {
  private sequence = 0

  constructor(private readonly schedule: KeySchedule) {}

  private nextNonce(): Uint8Array {
    if (this.sequence > 0xffffffff) throw new RangeError('message limit reached')
    const nonce = concat(new Uint8Array(N_NONCE - 4), i2osp(this.sequence, 4))
    for (let i = 0; i < N_NONCE; i++) nonce[i]! ^= this.schedule.baseNonce[i]!
    return nonce
  }

  seal(aad: Uint8Array, plaintext: Uint8Array): Uint8Array {
    const ciphertext = gcm(this.schedule.key, this.nextNonce(), aad).encrypt(plaintext)
    this.sequence++
    return ciphertext
  }

  /** The plaintext, or null when the ciphertext does not open (the sequence number then stays). */
  open(aad: Uint8Array, ciphertext: Uint8Array): Uint8Array | null {
    let plaintext: Uint8Array
    try {
      plaintext = gcm(this.schedule.key, this.nextNonce(), aad).decrypt(ciphertext)
    } catch {
      return null
    }
    this.sequence++
    return plaintext
  }

  export(exporterContext: Uint8Array, length: number): Uint8Array {
    return labeledExpand(HPKE_SUITE, this.schedule.exporterSecret, 'sec', exporterContext, length)
  }
}

export function setupBaseSender(
  recipient: Uint8Array,
  info: Uint8Array,
  ephemeral: KeyPair = generateKeyPair(),
): { enc: Uint8Array; context: HpkeContext } {
  const { sharedSecret, enc } = encapsulate(recipient, ephemeral)
  return { enc, context: new HpkeContext(keySchedule(sharedSecret, info)) }
}

export function setupBaseRecipient(enc: Uint8Array, recipient: KeyPair, info: Uint8Array): HpkeContext {
  return new HpkeContext(keySchedule(decapsulate(enc, recipient), info))
}

/** Single-shot base-mode seal to `publicKey` with a fresh ephemeral key pair. */
export function seal(publicKey: Uint8Array, info: Uint8Array, aad: Uint8Array, plaintext: Uint8Array): Sealed {
  const { enc, context } = setupBaseSender(publicKey, info)
  return { kemOutput: enc, ciphertext: context.seal(aad, plaintext) }
}

/** Single-shot base-mode open; null when the ciphertext was not sealed to this key with this info and aad. */
export function open(recipient: KeyPair, info: Uint8Array, aad: Uint8Array, sealed: Sealed): Uint8Array | null {
  return setupBaseRecipient(sealed.kemOutput, recipient, info).open(aad, sealed.ciphertext)
}
