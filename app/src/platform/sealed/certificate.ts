// Sender certificates: the server's short-lived statement binding a user, a device and the device's
// MLS signature key. It travels inside the encrypted payload; receivers check it against the MLS sender.
import { ed25519 } from '@noble/curves/ed25519.js'
import { concat, equalBytes, fromBase64Url, fromUtf8, toBase64Url, utf8 } from './codec'
import { CERTIFICATE_CONTEXT_TEXT, CERTIFICATE_MAX_CHARS } from './constants'
import { SealedError } from './errors'

export const CERTIFICATE_CONTEXT = utf8(CERTIFICATE_CONTEXT_TEXT)

export interface CertificateBody {
  v: 1
  keyId: string
  userId: string
  deviceId: string
  /** base64url of the device's MLS signature public key. */
  signatureKey: string
  /** Milliseconds since the epoch. */
  expiresAt: number
}

export interface ParsedCertificate {
  body: CertificateBody
  /** CERTIFICATE_CONTEXT followed by the body bytes as the issuer wrote them. */
  signed: Uint8Array
  signature: Uint8Array
}

export type CertificateReason = 'malformed' | 'unknown_key' | 'bad_signature' | 'expired' | 'wrong_sender' | 'wrong_key'
export type CertificateCheck = { ok: true; body: CertificateBody } | { ok: false; reason: CertificateReason }

export interface ExpectedSender {
  userId: string
  deviceId: string
  signatureKey: Uint8Array
  /** The time the certificate must still be valid at, in ms. */
  at: number
}

const STRING_MEMBERS = ['keyId', 'userId', 'deviceId', 'signatureKey'] as const

export function parseCertificate(text: unknown): ParsedCertificate {
  const bad = (why: string) => new SealedError('bad_certificate', why)
  if (typeof text !== 'string' || text.length > CERTIFICATE_MAX_CHARS) throw bad('not a certificate')
  const parts = text.split('.')
  if (parts.length !== 2) throw bad('expected two parts')
  let bodyBytes: Uint8Array
  let signature: Uint8Array
  try {
    bodyBytes = fromBase64Url(parts[0])
    signature = fromBase64Url(parts[1], 64)
  } catch (err) {
    throw bad((err as Error).message)
  }
  let body: unknown
  try {
    body = JSON.parse(fromUtf8(bodyBytes))
  } catch {
    throw bad('body is not UTF-8 JSON')
  }
  if (typeof body !== 'object' || body === null || Array.isArray(body)) throw bad('body is not an object')
  const b = body as Record<string, unknown>
  if (b.v !== 1) throw bad('unknown version')
  for (const name of STRING_MEMBERS) {
    if (typeof b[name] !== 'string' || b[name] === '') throw bad(`bad ${name}`)
  }
  if (!Number.isSafeInteger(b.expiresAt)) throw bad('bad expiresAt')
  return { body: b as unknown as CertificateBody, signed: concat(CERTIFICATE_CONTEXT, bodyBytes), signature }
}

/** The bytes an issuer signs for `body` (the issuer's side; the page only checks). */
export function certificateToSign(body: CertificateBody): { bodyBytes: Uint8Array; signed: Uint8Array } {
  const bodyBytes = utf8(JSON.stringify(body))
  return { bodyBytes, signed: concat(CERTIFICATE_CONTEXT, bodyBytes) }
}

export function encodeCertificate(bodyBytes: Uint8Array, signature: Uint8Array): string {
  return `${toBase64Url(bodyBytes)}.${toBase64Url(signature)}`
}

/** Checks a received certificate; the first failing reason wins. */
export function checkCertificate(text: unknown, keys: ReadonlyMap<string, Uint8Array>, expected: ExpectedSender): CertificateCheck {
  let parsed: ParsedCertificate
  try {
    parsed = parseCertificate(text)
  } catch {
    return { ok: false, reason: 'malformed' }
  }
  const { body, signed, signature } = parsed
  const key = keys.get(body.keyId)
  if (!key) return { ok: false, reason: 'unknown_key' }
  let good: boolean
  try {
    good = ed25519.verify(signature, signed, key, { zip215: false })
  } catch {
    good = false
  }
  if (!good) return { ok: false, reason: 'bad_signature' }
  if (body.expiresAt < expected.at) return { ok: false, reason: 'expired' }
  if (body.userId !== expected.userId || body.deviceId !== expected.deviceId) return { ok: false, reason: 'wrong_sender' }
  let signatureKey: Uint8Array
  try {
    signatureKey = fromBase64Url(body.signatureKey)
  } catch {
    return { ok: false, reason: 'malformed' }
  }
  if (!equalBytes(signatureKey, expected.signatureKey)) return { ok: false, reason: 'wrong_key' }
  return { ok: true, body }
}
