import type { IncomingMessage, ServerResponse } from 'node:http'
import type { ErrorBody, ErrorCode } from '../../app/src/platform/api/contract/common.ts'
import type { ServerClock } from './clock.ts'
import type { Hub } from './realtime.ts'
import type { Session, Store, User } from './store.ts'

/** A refusal: answered as `{"error": code, ...extra}` with `status`. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: ErrorCode,
    readonly extra: Record<string, unknown> = {},
  ) {
    super(code)
  }
}

export interface ServerConfig {
  /** Bytes per part of a resumable upload. */
  partSize: number
  /** Lifetime of a part URL, in seconds. */
  partUrlTtlSec: number
  /** Lifetime of an unfinished upload, in seconds. */
  uploadTtlSec: number
}

export interface Deps {
  store: Store
  hub: Hub
  /** The store's clock; tests move it forward. */
  clock: ServerClock
  config: ServerConfig
  /** "https://127.0.0.1:PORT" */
  origin(): string
  /** Secret of this server run, for signing part URLs. */
  secret: Buffer
}

export interface Ctx {
  req: IncomingMessage
  res: ServerResponse
  method: string
  path: string
  query: URLSearchParams
  params: Record<string, string>
  /** The body in one buffer, joined from `bodyChunks` when first read. */
  readonly body: Buffer
  /**
   * The body as it arrived, for handlers that copy it somewhere without joining it first. When the
   * route's sink took the body, this (and `body`) holds it only when it is short (up to 64 KiB).
   */
  bodyChunks: readonly Buffer[]
  bodySize: number
  /** What the route's sink made of the body while it arrived (null without a sink). */
  sink: BodySink | null
  deps: Deps
}

export type Handler = (ctx: Ctx) => unknown | Promise<unknown>

/**
 * Takes a request's body piece by piece while it arrives, so that work on a large body (hashing,
 * storing it) overlaps its transfer instead of following it, and the body is not held in memory
 * meanwhile. The handler still decides what the request does with what the sink made of it.
 */
export interface BodySink {
  write(chunk: Buffer): void
}

/** Makes a sink for a request from what is known before its body arrives; null for none. */
export type SinkFactory = (request: Pick<Ctx, 'req' | 'res' | 'method' | 'path' | 'query' | 'params' | 'deps'>) => BodySink | null

/** Marks an answer that the handler wrote itself. */
export const HANDLED = Symbol('handled')

interface Route {
  method: string
  parts: string[]
  handler: Handler
  sink?: SinkFactory
}

/** Method + path patterns with ":name" segments; parameters arrive URI-decoded. */
export class Router {
  private routes: Route[] = []

  on(method: string, pattern: string, handler: Handler, options: { sink?: SinkFactory } = {}): this {
    this.routes.push({ method, parts: pattern.split('/').slice(1), handler, ...(options.sink ? { sink: options.sink } : {}) })
    return this
  }

  /**
   * The sink factory and parameters of the route a request goes to, looked up before its body is
   * read; any refusal (unknown path, other method, bad parameter) is left to `match` afterwards.
   */
  sinkOf(method: string, path: string): { sink: SinkFactory; params: Record<string, string> } | null {
    try {
      const found = this.match(method, path)
      return found?.sink ? { sink: found.sink, params: found.params } : null
    } catch {
      return null
    }
  }

  /** The handler and parameters for a request; a known path with another method gives 405. */
  match(method: string, path: string): { handler: Handler; params: Record<string, string>; sink?: SinkFactory } | null {
    const segments = path.split('/').slice(1)
    let pathKnown = false
    for (const route of this.routes) {
      if (route.parts.length !== segments.length) continue
      const params: Record<string, string> = {}
      let ok = true
      for (let i = 0; i < segments.length && ok; i++) {
        const want = route.parts[i] ?? ''
        const got = segments[i] ?? ''
        if (want.startsWith(':')) {
          let value: string
          try {
            value = decodeURIComponent(got)
          } catch {
            throw new HttpError(400, 'bad_request')
          }
          if (value === '') ok = false
          else params[want.slice(1)] = value
        } else if (want !== got) ok = false
      }
      if (!ok) continue
      pathKnown = true
      if (route.method === method) return { handler: route.handler, params, ...(route.sink ? { sink: route.sink } : {}) }
    }
    if (pathKnown) throw new HttpError(405, 'method_not_allowed')
    return null
  }
}

export function sendJson(res: ServerResponse, status: number, value: unknown): void {
  const text = JSON.stringify(value)
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(text),
  })
  res.end(text)
}

export function sendError(res: ServerResponse, status: number, code: ErrorCode, extra = {}): void {
  const body: ErrorBody = { ...extra, error: code }
  sendJson(res, status, body)
}

/** The JSON object body of a request; anything else is a 400. */
export function jsonBody(ctx: Ctx): Record<string, unknown> {
  if (ctx.body.length === 0) return {}
  let value: unknown
  try {
    value = JSON.parse(ctx.body.toString('utf8'))
  } catch {
    throw new HttpError(400, 'bad_request')
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new HttpError(400, 'bad_request')
  return value as Record<string, unknown>
}

export function str(body: Record<string, unknown>, name: string, max = 10000): string {
  const v = body[name]
  if (typeof v !== 'string' || v.length > max) throw new HttpError(400, 'bad_request', { field: name })
  return v
}

export function optStr(body: Record<string, unknown>, name: string, max = 10000): string | undefined {
  return body[name] === undefined ? undefined : str(body, name, max)
}

export function int(body: Record<string, unknown>, name: string): number {
  const v = body[name]
  if (typeof v !== 'number' || !Number.isSafeInteger(v) || v < 0) throw new HttpError(400, 'bad_request', { field: name })
  return v
}

/** A path parameter of the matched route. */
export function param(ctx: Ctx, name: string): string {
  const value = ctx.params[name]
  if (value === undefined) throw new HttpError(404, 'not_found')
  return value
}

export function bearer(ctx: Ctx): string | null {
  const header = ctx.req.headers.authorization
  if (!header || !header.startsWith('Bearer ')) return null
  return header.slice('Bearer '.length)
}

/** The signed-in user of the request, or 401. */
export function auth(ctx: Ctx): { user: User; session: Session } {
  const token = bearer(ctx)
  const found = token ? ctx.deps.store.sessionOf(token) : null
  if (!found) throw new HttpError(401, 'unauthorized')
  return found
}
