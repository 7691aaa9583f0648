// A read of the stored session started before the store exists (see boot-start.ts), handed to the
// store's first read of the same key, and the connection to the server opened ahead of its first
// request.

type Read = (key: string) => Promise<string | null>

let ahead: { key: string; value: Promise<string | null> } | null = null

/** Starts reading `key` now; the first `takeReadAhead(key)` answers this read. */
export function startReadAhead(key: string, read: Read): Promise<string | null> {
  const value = read(key)
  // A failure is reported to whoever takes the read; until then it is not an unhandled rejection.
  value.catch(() => {})
  ahead = { key, value }
  return value
}

/**
 * The read started ahead for `key`, once: afterwards (and for any other key) null, so a retry reads
 * the store again.
 */
export function takeReadAhead(key: string): Promise<string | null> | null {
  if (ahead === null || ahead.key !== key) return null
  const { value } = ahead
  ahead = null
  return value
}

/** A write or deletion of `key` makes a read ahead of it stale: it is dropped. */
export function forgetReadAhead(key: string): void {
  if (ahead !== null && ahead.key === key) ahead = null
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
