// Call identities: a participant's identity in the media room is its user id, a dot and the page's
// call device tag, so one user can be in a call from several devices at once.
import { encodeBase64Url, secureRandomBytes } from '@/shared/lib/bytes'

const USER_ID = /^[0-9a-fA-F-]{36}$/
const DEVICE_TAG = /^[A-Za-z0-9_-]{6,32}$/

/** A device tag: 6 to 32 characters of A-Z, a-z, 0-9, "_" and "-". */
export function isCallDevice(tag: unknown): tag is string {
  return typeof tag === 'string' && DEVICE_TAG.test(tag)
}

export function callIdentity(userId: string, device: string): string {
  return `${userId}.${device}`
}

/** The user id and device tag of an identity; null unless both have their form. */
export function parseCallIdentity(identity: unknown): { userId: string; device: string } | null {
  if (typeof identity !== 'string') return null
  const dot = identity.lastIndexOf('.')
  if (dot <= 0) return null
  const userId = identity.slice(0, dot)
  const device = identity.slice(dot + 1)
  return USER_ID.test(userId) && isCallDevice(device) ? { userId, device } : null
}

/** Base64url without padding. */
export function base64url(bytes: Uint8Array): string {
  return encodeBase64Url(bytes)
}

let deviceTag: string | null = null

/** The page's call device tag: 9 random bytes in base64url, made once per page load. */
export function callDeviceTag(): string {
  if (deviceTag === null) {
    const bytes = secureRandomBytes(9)
    if (!bytes) throw new Error('no random source for the call device tag')
    deviceTag = base64url(bytes)
  }
  return deviceTag
}
