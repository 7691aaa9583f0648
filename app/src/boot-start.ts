// Evaluated by the page's entry ahead of the router: work the first screen waits on, started as soon
// as the page's code runs, before the framework's modules are evaluated and the first render. The
// stored session token is asked of the keychain (a round trip through the shell); when a session is
// stored, the connection to the server is opened and, once the token is read, the chat list and the
// profile are asked for (the app state's first reads take those answers); when none is, the sign-in
// screen's code is fetched. Kept apart from ./boot, which the
// store imports, so that nothing else pulls in the sign-in screen.
import { API_URL } from './platform/api/config'
import { startPrefetch } from './platform/api/prefetch'
import { isDesktop } from './platform/desktop/bridge'
import { secureGet } from './platform/desktop/secure-storage'
import { preconnect, startReadAhead } from './state/read-ahead'
import { KEYS, readItem, type PageStorage } from './state/persistence'

/** The reads a signed-in start makes first: the chat list and the user's own profile. */
const PREFETCHED_PATHS = ['/chats', '/me'] as const

/** The page's early start, on the page's own storage, keychain and server. */
function bootEarly(): void {
  if (typeof document === 'undefined') return
  const storage = (globalThis as { localStorage?: PageStorage }).localStorage
  const user = storage ? readItem(storage, KEYS.user) : null
  // Inside the shell the keychain answers through a round trip; the page's own storage needs no head start.
  const token = isDesktop ? startReadAhead(KEYS.token, secureGet) : null
  if (user) {
    preconnect(document, API_URL)
    // The chat list is asked for as soon as the token is known, while the page's code is still being
    // evaluated and first rendered; the app state's first read of it takes this answer.
    token
      ?.then((value) => {
        if (value) for (const p of PREFETCHED_PATHS) startPrefetch(API_URL + p, value)
      })
      .catch(() => {})
  }
  // The route loads the same chunk when it renders; a failure here is retried there.
  else import('./screens/login/Login').catch(() => {})
}

bootEarly()
