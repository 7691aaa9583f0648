// Requests sent by the page's early start (see boot-start.ts), before the app state exists: a returning
// user's first reads go out as soon as the stored token is known instead of after the first render. The
// client's first call of the same GET with the same token takes the answer instead of asking again;
// any other call, or one made after the answer has gone stale, asks the server itself.

/** A prefetched answer older than this is not used: the caller asks again. */
export const PREFETCH_MAX_AGE_MS = 10_000

type Prefetched = { token: string; sentAt: number; answer: Promise<Response> }

const prefetched = new Map<string, Prefetched>()

/** Sends a GET of `url` with the session's `token` now; the first matching `takePrefetch` answers from it. */
export function startPrefetch(url: string, token: string, fetcher: typeof fetch = globalThis.fetch, now = Date.now()): void {
  const answer = fetcher(url, { method: 'GET', headers: { authorization: `Bearer ${token}` } })
  // A failure is the taker's to see; until then it is not an unhandled rejection.
  answer.catch(() => {})
  prefetched.set(url, { token, sentAt: now, answer })
}

/**
 * The prefetched answer of `url` for `token`, once: afterwards null. An answer sent under another token, or
 * sent more than PREFETCH_MAX_AGE_MS ago, is dropped and null returned.
 */
export function takePrefetch(url: string, token: string | null, now = Date.now()): Promise<Response> | null {
  const entry = prefetched.get(url)
  if (entry === undefined) return null
  prefetched.delete(url)
  if (token === null || entry.token !== token || now - entry.sentAt > PREFETCH_MAX_AGE_MS) return null
  return entry.answer
}
