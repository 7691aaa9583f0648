// Invite links of chats ("/j/<token>") and organisations ("/o/<token>"): the token rule, reading an
// invite out of pasted text, and the pending invite that waits in the app state until the new-chat
// screen shows it.

/** An invite token: exactly 22 characters of A-Z, a-z, 0-9, "_" and "-". */
export const INVITE_TOKEN_RE = /^[A-Za-z0-9_-]{22}$/

export type InviteKind = 'chat' | 'org'

export interface ParsedInvite {
  kind: InviteKind
  token: string
}

/**
 * "j/" or "o/" and 22 token characters, where the letter stands at the start or after white space or
 * a slash, and no further token character follows.
 */
const INVITE_IN_TEXT = /(?:^|[\s/])([jo])\/([A-Za-z0-9_-]{22})(?![A-Za-z0-9_-])/

/**
 * The invite in a text: a full link, a path ("/j/…"), a text that begins "j/" or "o/" (also inside a
 * longer sentence), or a bare token (a chat invite). Null when the text holds none.
 */
export function parseAnyInvite(text: string): ParsedInvite | null {
  const trimmed = text.trim()
  const m = INVITE_IN_TEXT.exec(trimmed)
  if (m) return { kind: m[1] === 'o' ? 'org' : 'chat', token: m[2]! }
  if (INVITE_TOKEN_RE.test(trimmed)) return { kind: 'chat', token: trimmed }
  return null
}

export type InvitePrefix = 'j' | 'o'

/**
 * What an invite route ("j/[token]" or "o/[token]") stores as the pending invite: "/j/" or "/o/" and
 * the token, or null for a token that breaks the rule (nothing is stored then).
 */
export function pendingInvitePath(prefix: InvitePrefix, token: unknown): string | null {
  if (typeof token !== 'string' || !INVITE_TOKEN_RE.test(token)) return null
  return `/${prefix}/${token}`
}

/** The invite that a pending-invite path stands for (the new-chat screen checks it at once). */
export function parsePendingInvite(path: string | null | undefined): ParsedInvite | null {
  const m = /^\/([jo])\/([A-Za-z0-9_-]{22})$/.exec(path ?? '')
  return m ? { kind: m[1] === 'o' ? 'org' : 'chat', token: m[2]! } : null
}
