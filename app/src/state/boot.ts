// Work the first screen waits on, started as soon as the page's code runs: before the framework's
// modules are evaluated and the first render. The stored session token is asked of the keychain (a
// round trip through the shell); when a session is stored, the connection to the server is opened so
// that the chat list's first request does not wait for it, and when none is, the sign-in screen's code
// is fetched.
import { API_URL } from '../api/config'
import { isDesktop } from '../desktop/bridge'
import { secureGet } from '../desktop/secure-storage'
import { KEYS, readItem, type PageStorage } from './persistence'

type Read = (key: string) => Promise<string | null>

let early: { key: string; value: Promise<string | null> } | null = null

/** Starts reading `key` now; the first `takeEarlyRead(key)` answers this read. */
export function startEarlyRead(key: string, read: Read): void {
  const value = read(key)
  // A failure is reported to whoever takes the read; until then it is not an unhandled rejection.
  value.catch(() => {})
  early = { key, value }
}

/**
 * The read started early for `key`, once: afterwards (and for any other key) null, so a retry reads
 * the store again.
 */
export function takeEarlyRead(key: string): Promise<string | null> | null {
  if (early === null || early.key !== key) return null
  const { value } = early
  early = null
  return value
}

/** A write or deletion of `key` makes an early read of it stale: it is dropped. */
export function forgetEarlyRead(key: string): void {
  if (early !== null && early.key === key) early = null
}

/** Asks the page to open a connection to `origin` (name lookup and TLS handshake) ahead of its first request. */
export function preconnect(doc: Pick<Document, 'createElement' | 'head'>, origin: string): void {
  const link = doc.createElement('link')
  link.rel = 'preconnect'
  link.href = origin
  // The API is called without cookies: the connection must be one such requests can use.
  link.crossOrigin = 'anonymous'
  doc.head.appendChild(link)
}

/** The page's early start, on the page's own storage, keychain and server. */
export function bootEarly(): void {
  if (typeof document === 'undefined') return
  const storage = (globalThis as { localStorage?: PageStorage }).localStorage
  const user = storage ? readItem(storage, KEYS.user) : null
  // Inside the shell the keychain answers through a round trip; the page's own storage needs no head start.
  if (isDesktop) startEarlyRead(KEYS.token, secureGet)
  if (user) preconnect(document, API_URL)
  // The route loads the same chunk when it renders; a failure here is retried there.
  else import('../screens/login/Login').catch(() => {})
}
