// Keys that both devices derive from the transfer key of a link, one per purpose.

import { hkdf } from '@noble/hashes/hkdf.js'
import { sha256 } from '@noble/hashes/sha2.js'

import { utf8 } from './bytes'

export type TransferPurpose = 'join' | 'history'

/** HKDF-SHA256 of the transfer key, salted with the link id, for one purpose. */
export function deriveLinkKey(transferKey: Uint8Array, linkId: string, purpose: TransferPurpose): Uint8Array {
  return hkdf(sha256, transferKey, utf8(linkId), utf8(`vesket/link/v1/${purpose}`), 32)
}

/** A value as it appears in an error text: numbers as they are, anything else as JSON. */
export function shown(value: unknown): string {
  return typeof value === 'number' ? String(value) : (JSON.stringify(value) ?? String(value))
}
