// The page's client of the server's device-link relay, used by both sides of a link. Answers outside
// 2xx become a LinkGoneError (404 and 410) or a LinkHttpError (everything else); chunk transfers are
// retried when the connection fails, never when the server answered. Every request has a time limit
// (a long poll its wait and a margin), after which it is abandoned as a LinkTimeoutError: a connection
// that went quiet never holds a run for good.

import type { LinkDetails, LinkPollAnswer, LinkStartAnswer } from '@/platform/api/contract/link'
import { LINK_WAIT_SECONDS } from '@/platform/api/contract/link'
import { LinkGoneError, LinkHttpError, LinkTimeoutError } from './errors'
import type { HistoryManifest } from './history'

/** Every operation may reject with LinkTimeoutError when its request got no answer in time. */
export interface LinkServer {
  start(publicKey: string, name: string, platform: string): Promise<LinkStartAnswer>
  poll(linkId: string, pollToken: string, signal?: AbortSignal): Promise<LinkPollAnswer>
  details(linkId: string): Promise<LinkDetails>
  approve(linkId: string, approval: string): Promise<void>
  refuse(linkId: string): Promise<void>
  /** The join request, or "" when the wait ended without one. */
  waitJoinRequest(linkId: string, signal?: AbortSignal): Promise<string>
  putChunk(linkId: string, index: number, bytes: Uint8Array, signal?: AbortSignal): Promise<void>
  finishHistory(linkId: string, manifest: HistoryManifest): Promise<void>
  sendJoinRequest(linkId: string, joinRequest: string, token: string): Promise<void>
  /** The manifest as received (checked by the caller), or null when the wait ended without one. */
  waitHistory(linkId: string, token: string, signal?: AbortSignal): Promise<unknown>
  getChunk(linkId: string, index: number, token: string, signal?: AbortSignal): Promise<Uint8Array>
  dropHistory(linkId: string, token: string): Promise<void>
  /** Ends the session of `token` with that token (a session the new device received but will not use). */
  endSession(token: string): Promise<void>
}

/** Sends one request to a path on the server's origin (the page's API client does, in the app). */
export type LinkTransport = (path: string, init: RequestInit) => Promise<Response>

export interface HttpLinkServerOptions {
  /** The signed-in bearer token, or nothing when signed out. */
  sessionToken: () => string | null | undefined
  /** The way requests go out; without it, `fetch` (the page's by default) on `baseUrl`. */
  transport?: LinkTransport
  /** The server's origin, without a trailing "/". */
  baseUrl?: string
  fetch?: typeof fetch
  /** Waits between chunk transfer attempts; a timer by default. */
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>
  /** Runs `fire` after `ms` unless the answered function is called first; a timer by default. */
  timer?: (fire: () => void, ms: number) => () => void
}

/** Time limits of a request: a long poll's is its wait and a margin; a chunk transfer's is generous. */
export const REQUEST_TIMEOUT_MS = 30_000
export const LONG_POLL_TIMEOUT_MS = LINK_WAIT_SECONDS * 1000 + 15_000
export const CHUNK_TIMEOUT_MS = 60_000

/** Attempts of a chunk transfer, and the wait after failed attempt n (1 to 3): 500 × 2^n ms. */
export const CHUNK_ATTEMPTS = 4
export const retryDelayMs = (failedAttempt: number): number => 500 * 2 ** failedAttempt

type Auth = { kind: 'none' } | { kind: 'session' } | { kind: 'given'; token: string } | { kind: 'poll'; token: string }

interface Request {
  method: 'GET' | 'POST' | 'PUT' | 'DELETE'
  path: string
  auth: Auth
  json?: unknown
  bytes?: Uint8Array
  signal?: AbortSignal
  /** REQUEST_TIMEOUT_MS when absent. */
  timeoutMs?: number
}

function timerAfter(fire: () => void, ms: number): () => void {
  const handle = setTimeout(fire, ms)
  return () => clearTimeout(handle)
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('aborted', 'AbortError')
}

function timerSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortReason(signal))
      return
    }
    const onAbort = () => {
      clearTimeout(timer)
      reject(abortReason(signal!))
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort)
      resolve()
    }, ms)
    signal?.addEventListener('abort', onAbort, { once: true })
  })
}

async function readJson(res: Response): Promise<Record<string, unknown>> {
  let value: unknown
  try {
    const text = await res.text()
    value = text.trim() === '' ? {} : JSON.parse(text)
  } catch {
    value = {}
  }
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {}
}

/** The error of an answer outside 2xx. */
async function failureOf(res: Response): Promise<Error> {
  const body = await readJson(res)
  const code = typeof body.error === 'string' && body.error !== '' ? body.error : 'error'
  if (res.status === 404 || res.status === 410) {
    return new LinkGoneError(code === 'link_refused' ? 'refused' : code === 'link_used' ? 'used' : 'expired')
  }
  return new LinkHttpError(res.status, code)
}

const isServerAnswer = (err: unknown) => err instanceof LinkHttpError || err instanceof LinkGoneError

export function httpLinkServer(options: HttpLinkServerOptions): LinkServer {
  const sleep = options.sleep ?? timerSleep
  const send: LinkTransport =
    options.transport ?? ((path, init) => (options.fetch ?? globalThis.fetch)((options.baseUrl ?? '') + path, init))
  const linkPath = (linkId: string, rest = '') => `/devices/links/${encodeURIComponent(linkId)}${rest}`
  const waitQuery = `?wait=${LINK_WAIT_SECONDS}`

  /**
   * Sends a request and reads its answer with `read`, both within the request's time limit; a fired
   * `signal` ends it with its reason.
   */
  async function exchange<T>(req: Request, read: (res: Response) => Promise<T>): Promise<T> {
    const headers: Record<string, string> = {}
    if (req.auth.kind === 'session') {
      const token = options.sessionToken()
      if (!token) throw new LinkHttpError(401, 'unauthorized')
      headers.authorization = `Bearer ${token}`
    } else if (req.auth.kind === 'given') {
      headers.authorization = `Bearer ${req.auth.token}`
    } else if (req.auth.kind === 'poll') {
      headers.authorization = `Link ${req.auth.token}`
    }
    let body: BodyInit | undefined
    if (req.json !== undefined) {
      headers['content-type'] = 'application/json'
      body = JSON.stringify(req.json)
    } else if (req.bytes !== undefined) {
      headers['content-type'] = 'application/octet-stream'
      body = req.bytes as unknown as BodyInit
    }
    const outer = req.signal
    if (outer?.aborted) throw abortReason(outer)
    const controller = new AbortController()
    const onAbort = () => controller.abort(abortReason(outer!))
    outer?.addEventListener('abort', onAbort, { once: true })
    let timedOut = false
    const cancelTimer = (options.timer ?? timerAfter)(() => {
      timedOut = true
      controller.abort(new LinkTimeoutError(req.path))
    }, req.timeoutMs ?? REQUEST_TIMEOUT_MS)
    try {
      const res = await send(req.path, {
        method: req.method,
        headers,
        ...(body !== undefined ? { body } : {}),
        signal: controller.signal,
      })
      if (!res.ok) throw await failureOf(res)
      return await read(res)
    } catch (err) {
      if (timedOut) throw new LinkTimeoutError(req.path)
      if (outer?.aborted) throw abortReason(outer)
      throw err
    } finally {
      cancelTimer()
      outer?.removeEventListener('abort', onAbort)
    }
  }

  const json = <T>(req: Request): Promise<T> => exchange(req, (res) => readJson(res) as Promise<T>)
  const none = (req: Request): Promise<void> =>
    exchange(req, async (res) => {
      await res.arrayBuffer().catch(() => undefined)
    })

  /** Runs a transfer up to CHUNK_ATTEMPTS times while it fails below HTTP. */
  async function retried<T>(signal: AbortSignal | undefined, attempt: () => Promise<T>): Promise<T> {
    for (let n = 1; ; n++) {
      try {
        return await attempt()
      } catch (err) {
        if (isServerAnswer(err) || signal?.aborted || n >= CHUNK_ATTEMPTS) throw signal?.aborted ? abortReason(signal) : err
        await sleep(retryDelayMs(n), signal)
      }
    }
  }

  return {
    start: (publicKey, name, platform) =>
      json<LinkStartAnswer>({ method: 'POST', path: '/devices/links', auth: { kind: 'none' }, json: { publicKey, name, platform } }),
    poll: (linkId, pollToken, signal) =>
      json<LinkPollAnswer>({
        method: 'GET',
        path: linkPath(linkId, waitQuery),
        auth: { kind: 'poll', token: pollToken },
        signal,
        timeoutMs: LONG_POLL_TIMEOUT_MS,
      }),
    details: (linkId) => json<LinkDetails>({ method: 'GET', path: linkPath(linkId, '/details'), auth: { kind: 'session' } }),
    approve: (linkId, approval) =>
      none({ method: 'POST', path: linkPath(linkId, '/approve'), auth: { kind: 'session' }, json: { approval } }),
    refuse: (linkId) => none({ method: 'POST', path: linkPath(linkId, '/refuse'), auth: { kind: 'session' }, json: {} }),
    async waitJoinRequest(linkId, signal) {
      const answer = await json<{ joinRequest?: unknown }>({
        method: 'GET',
        path: linkPath(linkId, `/join${waitQuery}`),
        auth: { kind: 'session' },
        signal,
        timeoutMs: LONG_POLL_TIMEOUT_MS,
      })
      return typeof answer.joinRequest === 'string' ? answer.joinRequest : ''
    },
    putChunk: (linkId, index, bytes, signal) =>
      retried(signal, () =>
        none({
          method: 'PUT',
          path: linkPath(linkId, `/history/${index}`),
          auth: { kind: 'session' },
          bytes,
          signal,
          timeoutMs: CHUNK_TIMEOUT_MS,
        }),
      ),
    finishHistory: (linkId, manifest) =>
      none({ method: 'POST', path: linkPath(linkId, '/history'), auth: { kind: 'session' }, json: manifest }),
    sendJoinRequest: (linkId, joinRequest, token) =>
      none({ method: 'PUT', path: linkPath(linkId, '/join'), auth: { kind: 'given', token }, json: { joinRequest } }),
    async waitHistory(linkId, token, signal) {
      const answer = await json<{ manifest?: unknown }>({
        method: 'GET',
        path: linkPath(linkId, `/history${waitQuery}`),
        auth: { kind: 'given', token },
        signal,
        timeoutMs: LONG_POLL_TIMEOUT_MS,
      })
      return answer.manifest ?? null
    },
    getChunk: (linkId, index, token, signal) =>
      retried(signal, () =>
        exchange(
          {
            method: 'GET',
            path: linkPath(linkId, `/history/${index}`),
            auth: { kind: 'given', token },
            signal,
            timeoutMs: CHUNK_TIMEOUT_MS,
          },
          async (res) => new Uint8Array(await res.arrayBuffer()),
        ),
      ),
    dropHistory: (linkId, token) => none({ method: 'DELETE', path: linkPath(linkId, '/history'), auth: { kind: 'given', token } }),
    endSession: (token) => none({ method: 'POST', path: '/auth/logout', auth: { kind: 'given', token } }),
  }
}

/** The link server over the app's API client, with the app's current token. */
export function linkServer(api: { token: string | null; exchange(path: string, init: RequestInit): Promise<Response> }): LinkServer {
  return httpLinkServer({ transport: (path, init) => api.exchange(path, init), sessionToken: () => api.token })
}
