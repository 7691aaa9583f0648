// The device-link relay. A new device registers a link key and long-polls for the approval; a signed-in
// device of the account reads the link's details, approves (which issues the new device's session) or
// refuses; the new device then sends its sealed join request and receives the sealed history that the
// approving device uploads chunk by chunk. The relay stores opaque texts and bytes only.
import { randomBytes } from 'node:crypto'
import type {
  LinkDetails,
  LinkHistoryAnswer,
  LinkJoinAnswer,
  LinkPollAnswer,
  LinkStartAnswer,
} from '../../../app/src/platform/api/contract/link.ts'
import type { Control } from '../control.ts'
import { auth, bearer, HttpError, jsonBody, param, str, type Ctx, type Router } from '../http.ts'
import type { Session, Store } from '../store.ts'
import { markLinked } from './account.ts'

/** A sealed chunk holds at most 1 MiB of history and its 16-byte tag. */
export const SEALED_CHUNK_MAX = 1_048_576 + 16
const CHUNK_INDEX_MAX = 4095
const NAME_MAX = 64

export interface LinkConfig {
  /** How long a link waits for its approval. */
  ttlMs: number
  /** Sessions an account may hold; approving one more answers too_many_devices. */
  maxDevices: number
  /** Upper bound of a long poll, whatever the client asks for. */
  maxWaitMs: number
}

export const DEFAULT_LINK_CONFIG: LinkConfig = { ttlMs: 300_000, maxDevices: 5, maxWaitMs: 25_000 }

interface Link {
  id: string
  publicKey: string
  name: string
  platform: string
  pollToken: string
  expiresAt: number
  status: 'pending' | 'approved' | 'refused'
  approverId?: string
  approval?: string
  /** The session issued to the new device on approval. */
  session?: Session
  joinRequest?: string
  chunks: Map<number, Buffer>
  manifest?: LinkHistoryAnswer['manifest']
  waiters: Set<() => void>
}

export class LinkState {
  readonly links = new Map<string, Link>()
  config: LinkConfig = { ...DEFAULT_LINK_CONFIG }
}

const states = new WeakMap<Store, LinkState>()

/** The relay's state of one server. */
export function linkState(store: Store): LinkState {
  let state = states.get(store)
  if (!state) {
    state = new LinkState()
    states.set(store, state)
  }
  return state
}

function notify(link: Link): void {
  for (const wake of [...link.waiters]) wake()
}

/**
 * Waits until `ready` answers a value, the link changes to make it so, the wait asked for in the query
 * ("wait", seconds, capped) has passed, or the client went away. Answers the last value of `ready`.
 */
async function longPoll<T>(ctx: Ctx, link: Link, ready: () => T | null): Promise<T | null> {
  const first = ready()
  if (first !== null) return first
  const asked = Number(ctx.query.get('wait') ?? '0')
  const waitMs = Number.isFinite(asked) && asked > 0 ? Math.min(asked * 1000, linkState(ctx.deps.store).config.maxWaitMs) : 0
  if (waitMs === 0) return null
  await new Promise<void>((resolve) => {
    const done = () => {
      clearTimeout(timer)
      link.waiters.delete(check)
      ctx.res.off('close', done)
      resolve()
    }
    const check = () => {
      if (ready() !== null) done()
    }
    const timer = setTimeout(done, waitMs)
    link.waiters.add(check)
    // The request has been read whole (and so closed) before any route runs: a client that goes away
    // shows as the response closing before it was sent.
    ctx.res.on('close', done)
    if (ctx.res.destroyed) done()
  })
  return ready()
}

function findLink(ctx: Ctx): Link {
  const link = linkState(ctx.deps.store).links.get(param(ctx, 'id'))
  if (!link) throw new HttpError(404, 'not_found')
  return link
}

/** The refusals every route shares: refused, expired while pending. */
function checkAlive(ctx: Ctx, link: Link): void {
  if (link.status === 'refused') throw new HttpError(404, 'link_refused')
  if (link.status === 'pending' && ctx.deps.store.now() > link.expiresAt) throw new HttpError(410, 'expired')
}

/** A link that is still waiting for its approval. */
function pendingLink(ctx: Ctx): Link {
  const link = findLink(ctx)
  checkAlive(ctx, link)
  if (link.status !== 'pending') throw new HttpError(410, 'link_used')
  return link
}

/** The approving account's view of an approved link. */
function approverLink(ctx: Ctx): Link {
  const { user } = auth(ctx)
  const link = findLink(ctx)
  checkAlive(ctx, link)
  if (link.status !== 'approved' || link.approverId !== user.id) throw new HttpError(403, 'forbidden')
  // The new device ended the session it was given: nobody will send a join request any more.
  if (link.joinRequest === undefined && !ctx.deps.store.sessionOf(link.session!.token)) throw new HttpError(410, 'expired')
  return link
}

/** The new device's view of its approved link: only with the session issued for it. */
function newDeviceLink(ctx: Ctx): Link {
  const link = findLink(ctx)
  checkAlive(ctx, link)
  const token = bearer(ctx)
  if (link.status !== 'approved' || !link.session || token !== link.session.token) throw new HttpError(401, 'unauthorized')
  if (!ctx.deps.store.sessionOf(token)) throw new HttpError(401, 'unauthorized')
  return link
}

function chunkIndex(ctx: Ctx): number {
  const text = param(ctx, 'index')
  if (!/^(0|[1-9]\d{0,3})$/.test(text) || Number(text) > CHUNK_INDEX_MAX) throw new HttpError(400, 'bad_request', { field: 'index' })
  return Number(text)
}

function isManifest(value: unknown): value is NonNullable<LinkHistoryAnswer['manifest']> {
  const m = value as Record<string, unknown> | null
  return (
    typeof m === 'object' &&
    m !== null &&
    typeof m.v === 'number' &&
    Number.isSafeInteger(m.chunks) &&
    (m.chunks as number) >= 1 &&
    (m.chunks as number) <= CHUNK_INDEX_MAX + 1 &&
    Number.isSafeInteger(m.bytes) &&
    (m.bytes as number) >= 0 &&
    typeof m.prefix === 'string'
  )
}

export function linkRoutes(r: Router): void {
  r.on('POST', '/devices/links', (ctx) => {
    const body = jsonBody(ctx)
    const publicKey = str(body, 'publicKey', 64)
    if (!/^[A-Za-z0-9_-]{43}$/.test(publicKey)) throw new HttpError(400, 'bad_request', { field: 'publicKey' })
    const name = str(body, 'name', 256)
    if (Array.from(name).length > NAME_MAX) throw new HttpError(400, 'bad_request', { field: 'name' })
    const platform = str(body, 'platform', 32)
    const state = linkState(ctx.deps.store)
    const link: Link = {
      id: randomBytes(16).toString('base64url'),
      publicKey,
      name,
      platform,
      pollToken: randomBytes(24).toString('base64url'),
      expiresAt: ctx.deps.store.now() + state.config.ttlMs,
      status: 'pending',
      chunks: new Map(),
      waiters: new Set(),
    }
    state.links.set(link.id, link)
    const answer: LinkStartAnswer = { linkId: link.id, pollToken: link.pollToken, expiresAt: link.expiresAt }
    return answer
  })

  r.on('GET', '/devices/links/:id', async (ctx) => {
    const link = findLink(ctx)
    if (ctx.req.headers.authorization !== `Link ${link.pollToken}`) throw new HttpError(401, 'unauthorized')
    const answer = await longPoll<LinkPollAnswer>(ctx, link, () => {
      if (link.status === 'pending' && ctx.deps.store.now() <= link.expiresAt) return null
      if (link.status !== 'approved' || link.joinRequest !== undefined) return { status: 'pending' }
      return { status: 'approved', userId: link.approverId!, approval: link.approval!, token: link.session!.token }
    })
    checkAlive(ctx, link)
    if (link.status === 'approved' && link.joinRequest !== undefined) throw new HttpError(410, 'link_used')
    return answer ?? { status: 'pending' }
  })

  r.on('GET', '/devices/links/:id/details', (ctx) => {
    auth(ctx)
    const link = pendingLink(ctx)
    const answer: LinkDetails = { publicKey: link.publicKey, name: link.name, platform: link.platform }
    return answer
  })

  r.on('POST', '/devices/links/:id/approve', (ctx) => {
    const { user } = auth(ctx)
    const approval = str(jsonBody(ctx), 'approval', 4096)
    const link = pendingLink(ctx)
    const { store } = ctx.deps
    if (store.sessionsOf(user.id).length >= linkState(store).config.maxDevices) throw new HttpError(403, 'too_many_devices')
    link.status = 'approved'
    link.approverId = user.id
    link.approval = approval
    link.session = store.newSession(user.id, link.name, link.platform)
    markLinked(link.session)
    ctx.deps.hub.toUser(user.id, { type: 'devices' })
    notify(link)
    return {}
  })

  r.on('POST', '/devices/links/:id/refuse', (ctx) => {
    auth(ctx)
    const link = pendingLink(ctx)
    link.status = 'refused'
    notify(link)
    return {}
  })

  r.on('GET', '/devices/links/:id/join', async (ctx) => {
    const link = approverLink(ctx)
    const joinRequest = await longPoll(ctx, link, () => link.joinRequest ?? null)
    const answer: LinkJoinAnswer = { joinRequest: joinRequest ?? '' }
    return answer
  })

  r.on('PUT', '/devices/links/:id/join', (ctx) => {
    const link = newDeviceLink(ctx)
    const joinRequest = str(jsonBody(ctx), 'joinRequest', 8192)
    if (joinRequest === '') throw new HttpError(400, 'bad_request', { field: 'joinRequest' })
    if (link.joinRequest !== undefined && link.joinRequest !== joinRequest) throw new HttpError(410, 'link_used')
    link.joinRequest = joinRequest
    notify(link)
    return {}
  })

  r.on('PUT', '/devices/links/:id/history/:index', (ctx) => {
    const link = approverLink(ctx)
    const index = chunkIndex(ctx)
    if (ctx.body.length > SEALED_CHUNK_MAX) throw new HttpError(413, 'too_large')
    if (link.manifest) throw new HttpError(409, 'history_sealed')
    link.chunks.set(index, Buffer.from(ctx.body))
    return {}
  })

  r.on('POST', '/devices/links/:id/history', (ctx) => {
    const link = approverLink(ctx)
    const manifest = jsonBody(ctx)
    if (!isManifest(manifest)) throw new HttpError(400, 'bad_request', { field: 'manifest' })
    for (let i = 0; i < manifest.chunks; i++) {
      if (!link.chunks.has(i)) throw new HttpError(409, 'missing_parts', { missing: [i] })
    }
    link.manifest = manifest
    notify(link)
    return {}
  })

  r.on('GET', '/devices/links/:id/history', async (ctx) => {
    const link = newDeviceLink(ctx)
    const manifest = await longPoll(ctx, link, () => link.manifest ?? null)
    const answer: LinkHistoryAnswer = { manifest: manifest ?? null }
    return answer
  })

  r.on('GET', '/devices/links/:id/history/:index', (ctx) => {
    const link = newDeviceLink(ctx)
    const chunk = link.chunks.get(chunkIndex(ctx))
    if (!chunk || !link.manifest) throw new HttpError(404, 'not_found')
    ctx.res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': chunk.length })
    ctx.res.end(chunk)
    return undefined
  })

  r.on('DELETE', '/devices/links/:id/history', (ctx) => {
    const link = newDeviceLink(ctx)
    linkState(ctx.deps.store).links.delete(link.id)
    link.chunks.clear()
    return {}
  })
}

/** The relay's control switch: "POST links/config" (see the README). */
export function linkControl(control: Control): void {
  control.on('POST /links/config', (body, { store }) => {
    const state = linkState(store)
    if (body.reset === true) state.config = { ...DEFAULT_LINK_CONFIG }
    for (const key of ['ttlMs', 'maxDevices', 'maxWaitMs'] as const) {
      const v = body[key]
      if (v === undefined) continue
      if (typeof v !== 'number' || !Number.isSafeInteger(v) || v < 0) throw new HttpError(400, 'bad_request', { field: key })
      state.config[key] = v
    }
    return state.config
  })
}
