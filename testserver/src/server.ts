import { randomBytes } from 'node:crypto'
import { createServer, type Server } from 'node:https'
import type { IncomingMessage, ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { APP_ORIGINS } from '../../app/src/platform/api/contract/common.ts'
import { ServerClock } from './clock.ts'
import { Control, CONTROL_PREFIX } from './control.ts'
import { HttpError, Router, sendError, sendJson, type BodySink, type Ctx, type Deps, type ServerConfig } from './http.ts'
import { Hub } from './realtime.ts'
import { accountControl, accountRoutes } from './routes/account.ts'
import { authRoutes } from './routes/auth.ts'
import { chatsRoutes } from './routes/chats.ts'
import { readsControl, readsRoutes } from './routes/reads.ts'
import { conversationRoutes } from './routes/conversation.ts'
import { contactsRoutes } from './routes/contacts.ts'
import { filesRoutes } from './routes/files.ts'
import { invitesRoutes } from './routes/invites.ts'
import { linkControl, linkRoutes } from './routes/link.ts'
import { meRoutes } from './routes/me.ts'
import { membersRoutes } from './routes/members.ts'
import { messagesRoutes } from './routes/messages.ts'
import { mlsRoutes } from './routes/mls.ts'
import { sealedRoutes } from './routes/sealed.ts'
import { convoControl } from './routes/convo-control.ts'
import { socialControl } from './routes/social-control.ts'
import { stickersRoutes } from './routes/stickers.ts'
import { storiesRoutes } from './routes/stories.ts'
import { uploadsRoutes } from './routes/uploads.ts'
import { botsControl, botsRoutes } from './routes/bots.ts'
import { callsControl, callsRoutes } from './routes/calls.ts'
import { moderationControl, moderationRoutes } from './routes/moderation.ts'
import { ordersRoutes } from './routes/business/orders.ts'
import { shopsControl, shopsRoutes } from './routes/business/shops.ts'
import { channelsRoutes } from './routes/channels.ts'
import { schoolsRoutes } from './routes/schools.ts'
import { spacesRoutes } from './routes/spaces.ts'
import { Store } from './store.ts'
import { ensureCertificate } from './tls.ts'

/** The server listens on loopback only. */
export const HOST = '127.0.0.1'
const BODY_MAX = 64 * 1024 * 1024
/** Longest body kept for the handler and the request log when a sink takes the body. */
const SINK_KEEP_MAX = 64 * 1024

export const DEFAULT_CONFIG: ServerConfig = {
  partSize: 5 * 1024 * 1024,
  partUrlTtlSec: 900,
  uploadTtlSec: 24 * 3600,
}

export interface ServerOptions {
  /** 0 picks a free port. */
  port?: number
  /** Folder of cert.pem and key.pem; made there when missing. A fresh temporary folder by default. */
  certDir?: string
  /** Origins allowed besides the application's own. */
  extraOrigins?: string[]
  config?: Partial<ServerConfig>
  now?: () => number
  /** Where the server's own lines go (sign-in codes); stdout by default. */
  print?: (line: string) => void
  /** Fills the new server's state (a saved one) before it listens; what it throws, startServer throws. */
  restore?: (parts: { store: Store; deps: Deps }) => void
  /** Told after each request has been answered and each frame a socket sent was handled. */
  onChange?: () => void
}

export interface TestServer {
  /** "https://127.0.0.1:PORT" */
  origin: string
  port: number
  /** The certificate clients must trust. */
  certPath: string
  store: Store
  hub: Hub
  control: Control
  /** What the routes share: the store, the clock, the secret of the run. */
  deps: Deps
  close(): Promise<void>
}

function readBody(req: IncomingMessage, sink: BodySink | null): Promise<{ chunks: Buffer[]; size: number }> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = []
    let size = 0
    req.on('data', (chunk: Buffer) => {
      size += chunk.length
      if (size > BODY_MAX) {
        reject(new HttpError(413, 'too_large'))
        req.destroy()
        return
      }
      // A body that a sink takes is kept besides only while it is short enough for the request log.
      if (!sink || size <= SINK_KEEP_MAX) chunks.push(chunk)
      else chunks.length = 0
      sink?.write(chunk)
    })
    req.on('end', () => resolve({ chunks, size }))
    req.on('error', reject)
  })
}

function buildRouter(print: (line: string) => void): Router {
  const r = new Router()
  authRoutes(r, print)
  meRoutes(r)
  accountRoutes(r)
  linkRoutes(r)
  chatsRoutes(r)
  messagesRoutes(r)
  conversationRoutes(r)
  readsRoutes(r)
  filesRoutes(r)
  uploadsRoutes(r)
  stickersRoutes(r)
  mlsRoutes(r)
  sealedRoutes(r)
  contactsRoutes(r)
  membersRoutes(r)
  invitesRoutes(r)
  storiesRoutes(r)
  shopsRoutes(r)
  spacesRoutes(r)
  channelsRoutes(r)
  schoolsRoutes(r)
  ordersRoutes(r)
  botsRoutes(r)
  moderationRoutes(r)
  callsRoutes(r)
  return r
}

/** Starts the server on 127.0.0.1 with a certificate of its own. */
export async function startServer(options: ServerOptions = {}): Promise<TestServer> {
  const cert = ensureCertificate(options.certDir)
  const print = options.print ?? ((line: string) => console.log(line))
  const clock = new ServerClock(options.now)
  const store = new Store(clock.now)
  const hub = new Hub(store, options.onChange)
  const config: ServerConfig = { ...DEFAULT_CONFIG, ...options.config }
  const allowed = new Set<string>([...APP_ORIGINS, ...(options.extraOrigins ?? [])])
  let origin = ''
  const deps: Deps = { store, hub, clock, config, origin: () => origin, secret: randomBytes(32) }
  const control = new Control(deps)
  socialControl(control)
  convoControl(control)
  linkControl(control)
  accountControl(control)
  readsControl(control)
  shopsControl(control)
  botsControl(control)
  moderationControl(control)
  callsControl(control)
  const router = buildRouter(print)
  options.restore?.({ store, deps })
  const onChange = options.onChange

  const cors = (req: IncomingMessage, res: ServerResponse) => {
    const from = req.headers.origin
    if (!from || !allowed.has(from)) return
    res.setHeader('access-control-allow-origin', from)
    res.setHeader('vary', 'origin')
    res.setHeader('access-control-expose-headers', 'etag')
  }

  const handle = async (req: IncomingMessage, res: ServerResponse) => {
    const method = req.method ?? 'GET'
    const url = new URL(req.url ?? '/', origin)
    const pathname = url.pathname
    const isControl = pathname.startsWith(CONTROL_PREFIX)
    if (onChange) res.on('close', onChange)
    if (!isControl) cors(req, res)
    if (method === 'OPTIONS' && !isControl) {
      const from = req.headers.origin
      if (from && allowed.has(from)) {
        res.writeHead(204, {
          'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE',
          'access-control-allow-headers': 'authorization, content-type',
          'access-control-max-age': '600',
        })
      } else {
        res.writeHead(403, { 'content-length': 0 })
      }
      res.end()
      return
    }
    const early = isControl ? null : router.sinkOf(method, pathname)
    const sink = early ? early.sink({ req, res, method, path: pathname, query: url.searchParams, params: early.params, deps }) : null
    const { chunks, size } = await readBody(req, sink)
    let joined: Buffer | null = null
    const ctx: Ctx = {
      req,
      res,
      method,
      path: pathname,
      query: url.searchParams,
      params: {},
      get body() {
        joined ??= chunks.length === 1 ? chunks[0]! : Buffer.concat(chunks)
        return joined
      },
      bodyChunks: chunks,
      bodySize: size,
      sink,
      deps,
    }
    if (isControl) {
      await control.handle(ctx)
      return
    }
    const entry = control.record(method, req.url ?? '/', req.headers, ctx)
    res.on('finish', () => {
      entry.status = res.statusCode
    })
    if (await control.net.apply(method, pathname, res)) return
    const found = router.match(method, pathname)
    if (!found) throw new HttpError(404, 'not_found')
    ctx.params = found.params
    const answer = await found.handler(ctx)
    if (answer !== undefined) sendJson(res, 200, answer)
  }

  const server: Server = createServer({ cert: cert.cert, key: cert.key }, (req, res) => {
    handle(req, res).catch((err: unknown) => {
      if (res.headersSent) {
        res.destroy()
        return
      }
      if (err instanceof HttpError) {
        sendError(res, err.status, err.code, err.extra)
      } else {
        console.error(err)
        sendError(res, 500, 'error')
      }
    })
  })
  server.on('upgrade', (req, socket, head) => hub.handleUpgrade(req, socket, head))
  // An idle kept-alive connection is closed after a minute, not Node's 5 s: a client that sends its next
  // request on a connection just as the server closes it sees the request fail ("other side closed"),
  // and on a loaded machine a client's own idle timer can fire seconds late. Clients close theirs sooner.
  server.keepAliveTimeout = 60_000
  server.headersTimeout = 65_000

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject)
    server.listen(options.port ?? 0, HOST, () => resolve())
  })
  const port = (server.address() as AddressInfo).port
  origin = `https://${HOST}:${port}`

  return {
    origin,
    port,
    certPath: cert.certPath,
    store,
    hub,
    control,
    deps,
    close: () =>
      new Promise<void>((resolve) => {
        hub.shutdown()
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}
