import type { IncomingHttpHeaders } from 'node:http'
import { HttpError, jsonBody, sendJson, type Ctx, type Deps } from './http.ts'
import { boundaryOf, parseMultipart } from './multipart.ts'
import { NetFaults } from './netfaults.ts'

/** Requests under this prefix steer the server in tests; they are never logged nor faulted. */
export const CONTROL_PREFIX = '/__control/'

export interface LoggedPart {
  name: string
  filename?: string
  contentType?: string
  size: number
  /** The part's text when it is not a file. */
  text?: string
}

export interface LoggedRequest {
  seq: number
  method: string
  /** The path as sent, query included, still percent-encoded. */
  path: string
  headers: IncomingHttpHeaders
  /** The body as text (up to 64 KiB, not for file parts); null when empty or too long. */
  body: string | null
  bodySize: number
  /** Multipart bodies: their parts in order. */
  parts?: LoggedPart[]
  /** The answer's status, once answered. */
  status?: number
}

const TEXT_LOG_MAX = 64 * 1024

export class Control {
  readonly log: LoggedRequest[] = []
  /** Injected faults by route: failures, delays, hangs, cut connections and lost answers ("/__control/net/..."). */
  readonly net = new NetFaults()
  private seq = 0
  /** Control routes that resource modules add ("POST /name" → handler of the JSON body). */
  private readonly extra = new Map<string, (body: Record<string, unknown>, deps: Deps) => unknown>()

  constructor(private readonly deps: Deps) {}

  /** Adds a control route; the handler's value is the JSON answer. */
  on(route: string, handler: (body: Record<string, unknown>, deps: Deps) => unknown): void {
    this.extra.set(route, handler)
  }

  /** Logs a request; its body is joined only when it is logged (multipart or short text). */
  record(method: string, path: string, headers: IncomingHttpHeaders, request: Pick<Ctx, 'body' | 'bodySize'>): LoggedRequest {
    const entry: LoggedRequest = {
      seq: ++this.seq,
      method,
      path,
      headers,
      body: null,
      bodySize: request.bodySize,
    }
    const boundary = boundaryOf(headers['content-type'])
    const parts = boundary ? parseMultipart(request.body, boundary) : null
    if (parts) {
      entry.parts = parts.map((p) => ({
        name: p.name,
        ...(p.filename !== undefined ? { filename: p.filename } : {}),
        ...(p.contentType ? { contentType: p.contentType } : {}),
        size: p.data.length,
        ...(p.filename === undefined ? { text: p.data.toString('utf8') } : {}),
      }))
    } else if (request.bodySize > 0 && request.bodySize <= TEXT_LOG_MAX) {
      entry.body = request.body.toString('utf8')
    }
    this.log.push(entry)
    return entry
  }

  /** The MLS delivery service's switches: a gap in a chat's seqs, sealed sending, welcomes. */
  private mls(route: string, body: Record<string, unknown>): unknown {
    const { store } = this.deps
    switch (route) {
      case 'POST /mls/gap':
      case 'DELETE /mls/gap': {
        const { chatId, seq } = body
        if (typeof chatId !== 'string' || typeof seq !== 'number') throw new HttpError(400, 'bad_request')
        let hidden = store.mls.hidden.get(chatId)
        if (!hidden) store.mls.hidden.set(chatId, (hidden = new Set()))
        if (route.startsWith('POST')) hidden.add(seq)
        else hidden.delete(seq)
        return {}
      }
      case 'POST /mls/sealed':
        store.sealed.off = body.off === true
        return { off: store.sealed.off }
      case 'POST /mls/welcome': {
        const { deviceId, chatId, commitSeq, welcome } = body
        if (typeof deviceId !== 'string' || typeof chatId !== 'string' || typeof commitSeq !== 'number' || typeof welcome !== 'string') {
          throw new HttpError(400, 'bad_request')
        }
        store.mls.addWelcome(deviceId, chatId, commitSeq, welcome)
        return {}
      }
      default:
        throw new HttpError(404, 'not_found')
    }
  }

  async handle(ctx: Ctx): Promise<void> {
    const { store, hub, config } = this.deps
    const route = `${ctx.method} ${ctx.path.slice(CONTROL_PREFIX.length - 1)}`
    const body = ctx.method === 'GET' || (ctx.method === 'DELETE' && ctx.body.length === 0) ? {} : jsonBody(ctx)
    if (route.startsWith('POST /mls/') || route.startsWith('DELETE /mls/'))
      return sendJson(ctx.res, 200, this.mls(route, body as Record<string, unknown>))
    switch (route) {
      case 'GET /log':
        return sendJson(ctx.res, 200, this.log)
      case 'DELETE /log':
        this.log.length = 0
        return sendJson(ctx.res, 200, {})
      case 'GET /frames':
        return sendJson(ctx.res, 200, hub.received)
      case 'POST /close-sockets': {
        const { code, reason, userId } = body as Record<string, unknown>
        if (typeof code !== 'number' || typeof reason !== 'string') throw new HttpError(400, 'bad_request')
        const closed = hub.closeSockets(code, reason, typeof userId === 'string' ? { userId } : {})
        return sendJson(ctx.res, 200, { closed })
      }
      case 'POST /push': {
        const { userId, frame } = body as Record<string, unknown>
        if (typeof userId === 'string') hub.toUser(userId, frame)
        else hub.toAll(frame)
        return sendJson(ctx.res, 200, {})
      }
      case 'POST /files/expire': {
        const { fileId } = body as Record<string, unknown>
        if (typeof fileId !== 'string' || !store.expireFile(fileId)) throw new HttpError(404, 'not_found')
        return sendJson(ctx.res, 200, {})
      }
      case 'GET /online':
        return sendJson(ctx.res, 200, { online: hub.online })
      case 'POST /users': {
        const { phone, name } = body as Record<string, unknown>
        const number = typeof phone === 'string' ? phone : `+96477${String(store.users.size + 1).padStart(8, '0')}`
        const user = store.userByPhoneOrNew(number)
        if (typeof name === 'string') user.name = name
        const session = store.newSession(user.id, 'test', 'test')
        return sendJson(ctx.res, 200, { userId: user.id, token: session.token, phone: user.phone })
      }
      case 'POST /config': {
        for (const key of ['partSize', 'partUrlTtlSec', 'uploadTtlSec'] as const) {
          const v = (body as Record<string, unknown>)[key]
          if (v === undefined) continue
          if (typeof v !== 'number' || !Number.isSafeInteger(v) || v <= 0) throw new HttpError(400, 'bad_request', { field: key })
          config[key] = v
        }
        return sendJson(ctx.res, 200, config)
      }
      case 'POST /net/rules': {
        const rules = (body as Record<string, unknown>).rules
        for (const rule of Array.isArray(rules) ? rules : [body]) this.net.add(rule)
        return sendJson(ctx.res, 200, this.net.list())
      }
      case 'GET /net/rules':
        return sendJson(ctx.res, 200, this.net.list())
      case 'DELETE /net/rules':
        this.net.clear()
        return sendJson(ctx.res, 200, {})
      case 'POST /net/seed': {
        const { seed } = body as Record<string, unknown>
        if (typeof seed !== 'number' || !Number.isSafeInteger(seed)) throw new HttpError(400, 'bad_request', { field: 'seed' })
        this.net.seed(seed)
        return sendJson(ctx.res, 200, {})
      }
      case 'POST /clock': {
        const { advanceMs } = body as Record<string, unknown>
        if (typeof advanceMs !== 'number' || !Number.isSafeInteger(advanceMs) || advanceMs < 0) {
          throw new HttpError(400, 'bad_request', { field: 'advanceMs' })
        }
        return sendJson(ctx.res, 200, { now: this.deps.clock.advance(advanceMs) })
      }
      default: {
        const extra = this.extra.get(route)
        if (!extra) throw new HttpError(404, 'not_found')
        return sendJson(ctx.res, 200, (await extra(body as Record<string, unknown>, this.deps)) ?? {})
      }
    }
  }
}
