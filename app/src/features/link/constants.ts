// Versions, identifiers and labels shared by link codes, approvals, join requests and histories.

export const LINK_VERSION = 1

/** A valid link id: 8 to 64 ASCII letters, digits, "-" and "_". */
export const LINK_ID_RE = /^[A-Za-z0-9_-]{8,64}$/

/** Info of every approval seal. */
export const LINK_HPKE_INFO = 'vesket/link/v1'

export const LINK_SECRET_BYTES = 16
export const TRANSFER_KEY_BYTES = 32
