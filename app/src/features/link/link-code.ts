// Link codes (the URL that a new device shows as a QR code) and the approval that the approving
// device seals to the code's key.

import { concat, fromBase64Url, jsonBytes, randomBytes, toBase64Url, utf8 } from './bytes'
import { LINK_HPKE_INFO, LINK_ID_RE, LINK_SECRET_BYTES, LINK_VERSION, TRANSFER_KEY_BYTES } from './constants'
import { seal, type Sealed } from './hpke'

const SCHEME = 'vesket://link?'

export interface LinkCode {
  linkId: string
  /** The link's X25519 public key. */
  publicKey: Uint8Array
  /** The link secret, when the code carries one. */
  secret?: Uint8Array
}

/** The record sealed to the new device: which account approves it, for which link, and the transfer key. */
export interface Approval {
  v: number
  userId: string
  linkId: string
  /** The transfer key in base64url. */
  transferKey: string
}

/** The link code in `text`, or null when the text is not one. Parameter values are taken as they stand. */
export function parseLinkCode(text: string): LinkCode | null {
  if (typeof text !== 'string') return null
  const trimmed = text.trim()
  if (!trimmed.startsWith(SCHEME)) return null
  const params = new Map<string, string>()
  for (const piece of trimmed.slice(SCHEME.length).split('&')) {
    const eq = piece.indexOf('=')
    if (eq < 1) return null
    const name = piece.slice(0, eq)
    if (params.has(name)) return null
    params.set(name, piece.slice(eq + 1))
  }
  const linkId = params.get('id')
  const key = params.get('k')
  const secret = params.get('s')
  if (params.get('v') !== String(LINK_VERSION) || linkId === undefined || !LINK_ID_RE.test(linkId)) return null
  if (key === undefined) return null
  try {
    const code: LinkCode = { linkId, publicKey: fromBase64Url(key, 32) }
    if (secret !== undefined) code.secret = fromBase64Url(secret, LINK_SECRET_BYTES)
    return code
  } catch {
    return null
  }
}

/** A fresh 32-byte transfer key. */
export function newTransferKey(): Uint8Array {
  return randomBytes(TRANSFER_KEY_BYTES)
}

/** Associated data of an approval seal: the link id, then the link secret when the code has one. */
export function approvalAad(code: LinkCode): Uint8Array {
  return code.secret ? concat(utf8(code.linkId), code.secret) : utf8(code.linkId)
}

/** Seals an approval of the device behind `code` for `userId`; answers the sealed approval in base64url. */
export function sealApproval(code: LinkCode, userId: string, transferKey: Uint8Array): string {
  if (transferKey.length !== TRANSFER_KEY_BYTES) throw new RangeError(`a transfer key is ${TRANSFER_KEY_BYTES} bytes`)
  const approval: Approval = { v: LINK_VERSION, userId, linkId: code.linkId, transferKey: toBase64Url(transferKey) }
  const sealed = seal(code.publicKey, utf8(LINK_HPKE_INFO), approvalAad(code), jsonBytes(approval))
  return toBase64Url(encodeCiphertext(sealed))
}

/** The length prefix of a variable-length vector, in the fewest bytes that hold it. */
export function vectorHeader(length: number): Uint8Array {
  if (!Number.isInteger(length) || length < 0) throw new RangeError(`not a vector length: ${length}`)
  if (length < 0x40) return Uint8Array.of(length)
  if (length < 0x4000) return Uint8Array.of(0x40 | (length >> 8), length & 0xff)
  if (length < 0x40000000) {
    return Uint8Array.of(0x80 | (length >>> 24), (length >> 16) & 0xff, (length >> 8) & 0xff, length & 0xff)
  }
  throw new RangeError('vector too long')
}

/** The sealed approval layout: the encapsulated key, then the ciphertext, each as a vector. */
export function encodeCiphertext({ kemOutput, ciphertext }: Sealed): Uint8Array {
  return concat(vectorHeader(kemOutput.length), kemOutput, vectorHeader(ciphertext.length), ciphertext)
}
