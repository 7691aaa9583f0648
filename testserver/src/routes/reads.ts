// Seen counts of a space's channels: how many of the channel's audience (its members who are not
// owners or admins) have read each post, and who has not read one yet. Only owners and admins of the
// channel may ask; members learn that staff see reads ("staff_only").
import { randomUUID } from 'node:crypto'
import type { NotSeenAnswer, NotSeenPerson, SeenCounts } from '../../../app/src/platform/api/contract/reads.ts'
import type { Control } from '../control.ts'
import { auth, HttpError, param, type Ctx, type Router } from '../http.ts'
import type { Chat, Member, Store } from '../store.ts'

/** The most sequence numbers one request may ask about (the page asks for its last 100 posts). */
export const SEEN_SEQS_MAX = 100

export interface ReadsConfig {
  /** Names listed per not-seen answer; the rest are counted in `more`. */
  pageSize: number
  /** Audiences larger than this get the count only (`notSeen` null). */
  listMax: number
}

export const DEFAULT_READS_CONFIG: ReadsConfig = { pageSize: 50, listMax: 500 }

const configs = new WeakMap<Store, ReadsConfig>()
const configOf = (store: Store): ReadsConfig => configs.get(store) ?? DEFAULT_READS_CONFIG

/** The channel of a space, asked about by one of its owners or admins. */
function staffChannel(ctx: Ctx): Chat {
  const { user } = auth(ctx)
  const chat = ctx.deps.store.chatOf(param(ctx, 'id'), user.id)
  if (!chat || chat.kind !== 'channel' || chat.orgId === null) throw new HttpError(404, 'not_found')
  const role = chat.members.get(user.id)!.role
  if (role !== 'owner' && role !== 'admin') throw new HttpError(403, 'staff_only')
  return chat
}

/** The members whose reads are counted: everyone but owners and admins. */
function audienceOf(chat: Chat): [string, Member][] {
  return [...chat.members].filter(([, m]) => m.role === 'member')
}

const isSeq = (n: number) => Number.isSafeInteger(n) && n > 0

/** "?seqs=1,2,3": positive integers, at most `SEEN_SEQS_MAX`; without it, the newest posts. */
function askedSeqs(ctx: Ctx, chat: Chat): number[] {
  const raw = ctx.query.get('seqs')
  if (raw === null || raw === '') {
    return chat.messages
      .filter((m) => !m.deletedAt)
      .slice(-SEEN_SEQS_MAX)
      .map((m) => m.seq)
  }
  const parts = raw.split(',')
  const seqs = parts.map((p) => (/^\d{1,16}$/.test(p) ? Number(p) : NaN))
  if (parts.length > SEEN_SEQS_MAX || !seqs.every(isSeq)) throw new HttpError(400, 'bad_request', { field: 'seqs' })
  return seqs
}

export function readsRoutes(r: Router): void {
  r.on('GET', '/chats/:id/reads', (ctx): SeenCounts => {
    const chat = staffChannel(ctx)
    const audience = audienceOf(chat)
    const posts = new Set(chat.messages.filter((m) => !m.deletedAt).map((m) => m.seq))
    const seen: Record<string, number> = {}
    for (const seq of askedSeqs(ctx, chat)) {
      if (posts.has(seq)) seen[seq] = audience.filter(([, m]) => m.readSeq >= seq).length
    }
    return { seen, audience: audience.length }
  })

  r.on('GET', '/chats/:id/reads/:seq', (ctx): NotSeenAnswer => {
    const chat = staffChannel(ctx)
    const raw = param(ctx, 'seq')
    const seq = /^\d{1,16}$/.test(raw) ? Number(raw) : NaN
    if (!isSeq(seq)) throw new HttpError(400, 'bad_request', { field: 'seq' })
    const post = chat.messages.find((m) => m.seq === seq)
    if (!post || post.deletedAt) throw new HttpError(404, 'not_found')
    const { store } = ctx.deps
    const { pageSize, listMax } = configOf(store)
    const audience = audienceOf(chat)
    const missing = audience.filter(([, m]) => m.readSeq < seq)
    const seen = audience.length - missing.length
    if (audience.length > listMax) return { seen, audience: audience.length, notSeen: null, more: 0 }
    const people = missing.map(([id]): NotSeenPerson => {
      const user = store.users.get(id)
      return { id, displayName: user?.name || null, phone: user?.phone ?? null }
    })
    return { seen, audience: audience.length, notSeen: people.slice(0, pageSize), more: Math.max(0, people.length - pageSize) }
  })
}

/**
 * "POST reads/config" {pageSize?, listMax?, reset?} sets the not-seen limits; "POST org-chats"
 * {chatId, orgId?, name?} puts a channel into a space (a new one named `name` when no `orgId`) and
 * tells its members that the chat changed.
 */
export function readsControl(control: Control): void {
  control.on('POST /reads/config', (body, { store }) => {
    const config = { ...(body.reset === true ? DEFAULT_READS_CONFIG : configOf(store)) }
    for (const key of ['pageSize', 'listMax'] as const) {
      const v = body[key]
      if (v === undefined) continue
      if (typeof v !== 'number' || !Number.isSafeInteger(v) || v < 0) throw new HttpError(400, 'bad_request', { field: key })
      config[key] = v
    }
    configs.set(store, config)
    return config
  })
  control.on('POST /org-chats', (body, { store, hub }) => {
    const chat = typeof body.chatId === 'string' ? store.chats.get(body.chatId) : undefined
    if (!chat || chat.kind !== 'channel') throw new HttpError(404, 'not_found')
    let orgId = body.orgId
    if (orgId === undefined) {
      if (typeof body.name !== 'string' || !body.name || body.name.length > 128) throw new HttpError(400, 'bad_request', { field: 'name' })
      orgId = randomUUID()
      store.social.orgs.set(orgId as string, { id: orgId as string, name: body.name, verified: false, members: new Map() })
    } else if (typeof orgId !== 'string' || !store.social.orgs.has(orgId)) {
      throw new HttpError(404, 'not_found')
    }
    chat.orgId = orgId as string
    for (const id of chat.members.keys()) hub.toUser(id, { type: 'chat', chatId: chat.id })
    return { orgId }
  })
}
