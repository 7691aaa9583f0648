// The moderators' state (reports, bans, the action log, verification requests, look-alike names,
// file links and the counts behind the transparency figures) and what its routes share: the staff
// check, the action log, limits, bans and closing a chat.
import { randomUUID } from 'node:crypto'
import type { AccountLimit } from '../../../../app/src/platform/api/contract/me.ts'
import type {
  AdminReport,
  AuditEntry,
  FoundUser,
  LimitKind,
  NameFlag,
  ReportKind,
  ReportReason,
} from '../../../../app/src/platform/api/contract/moderation.ts'
import { CLOSE_SESSION } from '../../../../app/src/platform/api/contract/realtime.ts'
import { auth, HttpError, param, type Ctx } from '../../http.ts'
import type { Chat, Store, User } from '../../store.ts'
import { accountOf } from '../account.ts'

export const REASONS: readonly ReportReason[] = ['spam', 'scam', 'abuse', 'leak', 'child_safety', 'other', 'unverified_commit']
export const KINDS: readonly ReportKind[] = ['message', 'chat', 'user']
export const LIMIT_KINDS: readonly LimitKind[] = ['strangers', 'links', 'forwards']
export const HOUR_MS = 3600 * 1000
export const DAY_MS = 24 * HOUR_MS
export const LIMIT_HOURS_MAX = 24 * 365

export interface StoredReport {
  id: string
  reporterId: string
  kind: ReportKind
  targetId: string
  chatId: string | null
  /** The user the report is about, when there is one. */
  userId: string | null
  reason: ReportReason
  note: string | null
  snapshot: AdminReport['snapshot']
  status: 'open' | 'dismissed' | 'actioned'
  createdAt: number
}

export interface VerifyRequest {
  id: string
  kind: 'space' | 'channel'
  status: 'pending' | 'verified' | 'rejected'
  name: string
  handle: string
  category: string | null
  city: string | null
  spaceKind: string
  memberCount: number
  ownerName: string
  note: string | null
  similar: { name: string; label: string }[]
  docs: string[]
}

export interface StoredFlag extends NameFlag {
  status: 'open' | 'dismissed' | 'actioned'
}

/** Counts behind the transparency figures that no list keeps. */
interface Tally {
  limitsAutomatic: number
  limitsByStaff: number
  appealsLifted: number
  appealsKept: number
  messagesRemoved: number
  chatsClosed: number
}

export class ModerationState {
  readonly reports: StoredReport[] = []
  /** User id → when banned. */
  readonly bans = new Map<string, number>()
  readonly audit: (AuditEntry & { at: number })[] = []
  readonly verify: VerifyRequest[] = []
  readonly flags: StoredFlag[] = []
  /** File id → the link "GET /files/{id}/url" answers (proxied when absent). */
  readonly fileLinks = new Map<string, string>()
  readonly tally: Tally = { limitsAutomatic: 0, limitsByStaff: 0, appealsLifted: 0, appealsKept: 0, messagesRemoved: 0, chatsClosed: 0 }
}

const states = new WeakMap<Store, ModerationState>()

export function moderationOf(store: Store): ModerationState {
  let state = states.get(store)
  if (!state) states.set(store, (state = new ModerationState()))
  return state
}

/** Moderators read the documents sent with verification requests. */
export function mayReviewFile(store: Store, user: User, fileId: string): boolean {
  return accountOf(user).platformRole !== 'user' && moderationOf(store).verify.some((v) => v.docs.includes(fileId))
}

/** The signed-in moderator, or 403 for anyone whose platform role is "user". */
export function staff(ctx: Ctx): User {
  const { user } = auth(ctx)
  if (accountOf(user).platformRole === 'user') throw new HttpError(403, 'forbidden')
  return user
}

export function log(ctx: Ctx, actor: User | null, action: string, targetKind: string): void {
  const at = ctx.deps.store.now()
  moderationOf(ctx.deps.store).audit.unshift({
    id: randomUUID(),
    action,
    targetKind,
    actorName: actor ? actor.name || actor.phone : null,
    createdAt: new Date(at).toISOString(),
    at,
  })
}

export const sameTarget = (r: StoredReport) => (o: StoredReport) => o.status === 'open' && o.kind === r.kind && o.targetId === r.targetId

export function reportAnswer(state: ModerationState, store: Store, r: StoredReport): AdminReport {
  const same = state.reports.filter(sameTarget(r))
  const reporter = store.users.get(r.reporterId)
  return {
    id: r.id,
    reason: r.reason,
    kind: r.kind,
    sameTarget: same.length,
    snapshot: r.snapshot,
    note: r.note,
    reporterName: reporter ? reporter.name || reporter.phone : '',
    chatId: r.chatId,
    reporters: new Set(same.map((o) => o.reporterId)).size,
  }
}

export function activeLimits(store: Store, user: User): AccountLimit[] {
  const now = store.now()
  const account = accountOf(user)
  account.limits = account.limits.filter((l) => l.endsAt === null || Date.parse(l.endsAt) > now)
  return account.limits
}

/** Limits on each of `kinds` for `hours`, replacing the user's limits of those kinds. */
export function limitUser(store: Store, user: User, kinds: readonly LimitKind[], hours: number, reason: string): void {
  const account = accountOf(user)
  const endsAt = new Date(store.now() + hours * HOUR_MS).toISOString()
  account.limits = account.limits.filter((l) => !kinds.includes(l.kind as LimitKind))
  for (const kind of kinds) account.limits.push({ id: randomUUID(), kind, endsAt, reason, appeal: null })
}

export function ban(ctx: Ctx, user: User): void {
  const { store, hub } = ctx.deps
  moderationOf(store).bans.set(user.id, store.now())
  for (const s of store.sessionsOf(user.id)) {
    store.endSession(s.token)
    hub.closeSockets(CLOSE_SESSION, 'session ended', { sessionId: s.id })
  }
}

export function closeChat(ctx: Ctx, chat: Chat): void {
  if (chat.closed) return
  chat.closed = true
  moderationOf(ctx.deps.store).tally.chatsClosed++
  for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, { type: 'chat', chatId: chat.id })
}

export function foundUser(store: Store, user: User): FoundUser {
  const state = moderationOf(store)
  const banned = state.bans.get(user.id)
  return {
    id: user.id,
    displayName: user.name || null,
    bannedAt: banned === undefined ? null : new Date(banned).toISOString(),
    limits: activeLimits(store, user).map((l) => ({ id: l.id, kind: l.kind, endsAt: l.endsAt })),
    phone: user.phone,
    platformRole: accountOf(user).platformRole,
    reports: state.reports.filter((r) => r.userId === user.id).length,
  }
}

export function userOf(ctx: Ctx): User {
  const user = ctx.deps.store.users.get(param(ctx, 'id'))
  if (!user) throw new HttpError(404, 'not_found')
  return user
}
