// The join request: what the new device tells the approving device about itself, sealed with the join key.

import { xchacha20poly1305 } from '@noble/ciphers/chacha.js'

import { concat, fromBase64Url, jsonBytes, parseJsonBytes, randomBytes, toBase64Url, utf8 } from './bytes'
import { LINK_VERSION } from './constants'
import { LinkProtocolError, badMessage } from './errors'
import { deriveLinkKey, shown } from './transfer-key'

const NONCE_BYTES = 24
const TAG_BYTES = 16
const MAX_DEVICE_ID = 64

export interface JoinRequestFields {
  userId: string
  deviceId: string
  signatureKey: Uint8Array
  /** The new device's local-network inbox, when it offers one. */
  lanUrl?: string
}

export interface JoinRequest {
  v: number
  linkId: string
  userId: string
  deviceId: string
  /** base64url of the signature key */
  signatureKey: string
  lanUrl?: string
}

export function sealJoinRequest(transferKey: Uint8Array, linkId: string, fields: JoinRequestFields): string {
  const request: JoinRequest = {
    v: LINK_VERSION,
    linkId,
    userId: fields.userId,
    deviceId: fields.deviceId,
    signatureKey: toBase64Url(fields.signatureKey),
  }
  if (fields.lanUrl !== undefined) request.lanUrl = fields.lanUrl
  const nonce = randomBytes(NONCE_BYTES)
  const key = deriveLinkKey(transferKey, linkId, 'join')
  const ciphertext = xchacha20poly1305(key, nonce, utf8(linkId)).encrypt(jsonBytes(request))
  return toBase64Url(concat(nonce, ciphertext))
}

export function openJoinRequest(transferKey: Uint8Array, linkId: string, expectedUserId: string, sealed: string): JoinRequestFields {
  const bytes = fromBase64Url(sealed)
  if (bytes.length < NONCE_BYTES + TAG_BYTES) throw badMessage('join request too short')
  let plaintext: Uint8Array
  try {
    const key = deriveLinkKey(transferKey, linkId, 'join')
    plaintext = xchacha20poly1305(key, bytes.subarray(0, NONCE_BYTES), utf8(linkId)).decrypt(bytes.subarray(NONCE_BYTES))
  } catch {
    throw new LinkProtocolError('open_failed', 'join request not sealed with this link')
  }
  const parsed = parseJsonBytes(plaintext)
  const request: Record<string, unknown> =
    typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {}
  if (request.v !== LINK_VERSION) {
    throw new LinkProtocolError('unsupported_version', `join request version ${shown(request.v)}`)
  }
  if (request.linkId !== linkId || request.userId !== expectedUserId) {
    throw new LinkProtocolError('wrong_link', 'join request names another link or account')
  }
  const deviceId = request.deviceId
  // Counted in characters (code points), not UTF-16 units.
  if (typeof deviceId !== 'string' || deviceId.length === 0 || [...deviceId].length > MAX_DEVICE_ID) {
    throw badMessage('bad device id')
  }
  if (request.lanUrl !== undefined && typeof request.lanUrl !== 'string') throw badMessage('bad local address')
  const result: JoinRequestFields = {
    userId: expectedUserId,
    deviceId,
    signatureKey: fromBase64Url(request.signatureKey),
  }
  if (typeof request.lanUrl === 'string' && request.lanUrl !== '') result.lanUrl = request.lanUrl
  return result
}
