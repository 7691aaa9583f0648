import { REALTIME_PATH } from './contract/realtime'

/** The product's server, used when the build names no other. */
export const PRODUCT_API_URL = 'https://api.vesket.app'

/**
 * Checks that `value` is an http(s) origin (scheme and host, optional port, no path, query or
 * credentials) and answers it without a trailing "/". Throws on anything else: a wrong build-time
 * setting must stop the page, not send the user's token to a wrong place.
 */
export function checkOrigin(value: string): string {
  let url: URL
  try {
    url = new URL(value)
  } catch {
    throw new Error(`API URL is not a URL: ${JSON.stringify(value)}`)
  }
  if (
    (url.protocol !== 'https:' && url.protocol !== 'http:') ||
    url.username !== '' ||
    url.password !== '' ||
    url.pathname !== '/' ||
    /[?#]/.test(value) ||
    !/^https?:\/\/[^/]+\/?$/i.test(value)
  ) {
    throw new Error(`API URL must be an http(s) origin without a path: ${JSON.stringify(value)}`)
  }
  return url.origin
}

/** The WebSocket address of an API origin: "http" becomes "ws" ("https" gives "wss"), then "/ws". */
export function realtimeUrlOf(apiUrl: string): string {
  return apiUrl.replace(/^http/, 'ws') + REALTIME_PATH
}

// Read as `process.env.EXPO_PUBLIC_API_URL` literally: the bundler replaces that expression with the
// value of the environment variable at build time.
const configured: string | undefined = typeof process !== 'undefined' && process.env ? process.env.EXPO_PUBLIC_API_URL : undefined

/** The server's origin, compiled into the page. */
export const API_URL: string = checkOrigin(configured || PRODUCT_API_URL)

/** The realtime connection's address. */
export const REALTIME_URL: string = realtimeUrlOf(API_URL)
