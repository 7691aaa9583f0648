// Reports, limits and their appeals, the moderators' console (statistics, the report and appeal
// queues, verification of spaces and channels, look-alike names, users, the action log) and the
// public transparency figures. Every "/admin" route needs a platform role other than "user".
import { randomUUID } from 'node:crypto'
import type { FileLink } from '../../../app/src/api/contract/files.ts'
import type { AccountLimit } from '../../../app/src/api/contract/me.ts'
import type {
  AdminAppeal,
  AdminReport,
  AdminStats,
  AuditEntry,
  FoundUser,
  LimitKind,
  NameFlag,
  PendingChannel,
  PendingSpace,
  ReportKind,
  ReportReason,
  TransparencyFigures,
} from '../../../app/src/api/contract/moderation.ts'
import { CLOSE_SESSION } from '../../../app/src/api/contract/realtime.ts'
import type { Control } from '../control.ts'
import { auth, HttpError, int, jsonBody, optStr, param, str, type Ctx, type Router } from '../http.ts'
import type { Chat, Store, User } from '../store.ts'
import { accountOf } from './account.ts'
import { normalizePhone } from './auth.ts'
import { shopsOf } from './shops.ts'

const REASONS: readonly ReportReason[] = ['spam', 'scam', 'abuse', 'leak', 'child_safety', 'other', 'unverified_commit']
const KINDS: readonly ReportKind[] = ['message', 'chat', 'user']
const LIMIT_KINDS: readonly LimitKind[] = ['strangers', 'links', 'forwards']
const HOUR_MS = 3600 * 1000
const DAY_MS = 24 * HOUR_MS
const LIMIT_HOURS_MAX = 24 * 365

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

interface VerifyRequest {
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

interface StoredFlag extends NameFlag {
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
function staff(ctx: Ctx): User {
  const { user } = auth(ctx)
  if (accountOf(user).platformRole === 'user') throw new HttpError(403, 'forbidden')
  return user
}

function log(ctx: Ctx, actor: User | null, action: string, targetKind: string): void {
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

const sameTarget = (r: StoredReport) => (o: StoredReport) => o.status === 'open' && o.kind === r.kind && o.targetId === r.targetId

function reportAnswer(state: ModerationState, store: Store, r: StoredReport): AdminReport {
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

function activeLimits(store: Store, user: User): AccountLimit[] {
  const now = store.now()
  const account = accountOf(user)
  account.limits = account.limits.filter((l) => l.endsAt === null || Date.parse(l.endsAt) > now)
  return account.limits
}

/** Limits on each of `kinds` for `hours`, replacing the user's limits of those kinds. */
function limitUser(store: Store, user: User, kinds: readonly LimitKind[], hours: number, reason: string): void {
  const account = accountOf(user)
  const endsAt = new Date(store.now() + hours * HOUR_MS).toISOString()
  account.limits = account.limits.filter((l) => !kinds.includes(l.kind as LimitKind))
  for (const kind of kinds) account.limits.push({ id: randomUUID(), kind, endsAt, reason, appeal: null })
}

function ban(ctx: Ctx, user: User): void {
  const { store, hub } = ctx.deps
  moderationOf(store).bans.set(user.id, store.now())
  for (const s of store.sessionsOf(user.id)) {
    store.endSession(s.token)
    hub.closeSockets(CLOSE_SESSION, 'session ended', { sessionId: s.id })
  }
}

function closeChat(ctx: Ctx, chat: Chat): void {
  if (chat.closed) return
  chat.closed = true
  moderationOf(ctx.deps.store).tally.chatsClosed++
  for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, { type: 'chat', chatId: chat.id })
}

function foundUser(store: Store, user: User): FoundUser {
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

function userOf(ctx: Ctx): User {
  const user = ctx.deps.store.users.get(param(ctx, 'id'))
  if (!user) throw new HttpError(404, 'not_found')
  return user
}

export function moderationRoutes(r: Router): void {
  /** {kind, targetId, chatId?, reason, note?}: what was reported is captured as it stood. */
  r.on('POST', '/reports', (ctx) => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const body = jsonBody(ctx)
    const kind = KINDS.find((k) => k === body.kind)
    const reason = REASONS.find((x) => x === body.reason)
    if (!kind || !reason) throw new HttpError(400, 'bad_request')
    const targetId = str(body, 'targetId', 64)
    const chatId = optStr(body, 'chatId', 64) ?? null
    const note = (optStr(body, 'note', 1000) ?? '').trim() || null
    const chat = chatId !== null ? store.chatOf(chatId, user.id) : null
    if (chatId !== null && !chat) throw new HttpError(404, 'not_found')
    let snapshot: AdminReport['snapshot']
    let userId: string | null = null
    if (kind === 'message') {
      const message = chat?.messages.find((m) => m.id === targetId)
      if (!chat || !message) throw new HttpError(404, 'not_found')
      snapshot = { body: message.body, displayName: message.senderName, title: chat.kind === 'direct' ? null : chat.title }
      userId = message.senderId
    } else if (kind === 'chat') {
      const target = store.chatOf(targetId, user.id)
      if (!target) throw new HttpError(404, 'not_found')
      snapshot = { title: target.title }
    } else {
      const target = store.users.get(targetId)
      if (!target) throw new HttpError(404, 'not_found')
      snapshot = { displayName: target.name || null }
      userId = target.id
    }
    const report: StoredReport = {
      id: randomUUID(),
      reporterId: user.id,
      kind,
      targetId,
      chatId: kind === 'chat' ? targetId : chatId,
      userId,
      reason,
      note,
      snapshot,
      status: 'open',
      createdAt: store.now(),
    }
    moderationOf(store).reports.push(report)
    return { id: report.id }
  })

  /** {note}: one appeal per limit, 2 to 1000 characters. */
  r.on('POST', '/me/limits/:id/appeal', (ctx) => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const limit = activeLimits(store, user).find((l) => l.id === param(ctx, 'id'))
    if (!limit) throw new HttpError(404, 'not_found')
    const note = str(jsonBody(ctx), 'note', 1000).trim()
    if ([...note].length < 2) throw new HttpError(400, 'bad_request', { field: 'note' })
    if (limit.appeal) throw new HttpError(409, 'appeal_exists')
    limit.appeal = { status: 'open', note, createdAt: new Date(store.now()).toISOString() }
    return limit
  })

  r.on('GET', '/transparency', (ctx): TransparencyFigures => {
    auth(ctx)
    const state = moderationOf(ctx.deps.store)
    const since = ctx.deps.store.now() - 30 * DAY_MS
    const recent = state.reports.filter((x) => x.createdAt >= since)
    const appeals = [...ctx.deps.store.users.values()].flatMap((u) => accountOf(u).limits).filter((l) => l.appeal).length
    return {
      days: 30,
      reportsReceived: recent.length,
      reportsActioned: recent.filter((x) => x.status === 'actioned').length,
      reportsDismissed: recent.filter((x) => x.status === 'dismissed').length,
      limitsAutomatic: state.tally.limitsAutomatic,
      limitsByStaff: state.tally.limitsByStaff,
      appealsReceived: appeals + state.tally.appealsLifted,
      appealsLifted: state.tally.appealsLifted,
      appealsKept: state.tally.appealsKept,
      accountsBanned: state.bans.size,
      messagesRemoved: state.tally.messagesRemoved,
      chatsClosed: state.tally.chatsClosed,
    }
  })

  r.on('GET', '/admin/stats', (ctx): AdminStats => {
    staff(ctx)
    const { store } = ctx.deps
    const now = store.now()
    const people = [...store.users.values()].filter((u) => !store.social.bots.has(u.id))
    const openAppeals = people.flatMap((u) => activeLimits(store, u)).filter((l) => l.appeal?.status === 'open').length
    return {
      users: people.length,
      activeDay: new Set(people.flatMap((u) => store.sessionsOf(u.id)).map((s) => s.userId)).size,
      messagesDay: [...store.chats.values()].reduce(
        (n, c) => n + c.messages.filter((m) => now - Date.parse(m.createdAt) < DAY_MS).length,
        0,
      ),
      openReports: moderationOf(store).reports.filter((x) => x.status === 'open').length,
      openAppeals,
      activeLimits: people.reduce((n, u) => n + activeLimits(store, u).length, 0),
      inviteSignupsWeek: [...store.social.friendJoins.values()].reduce((n, set) => n + set.size, 0),
    }
  })

  /** Open reports, oldest first: one entry per report, with the count of its target's open reports. */
  r.on('GET', '/admin/reports', (ctx): AdminReport[] => {
    staff(ctx)
    const status = ctx.query.get('status') ?? 'open'
    const state = moderationOf(ctx.deps.store)
    return state.reports.filter((x) => x.status === status).map((x) => reportAnswer(state, ctx.deps.store, x))
  })

  /**
   * {action, hours?}: resolves the report and every other open report of the same target. A
   * report of an unconfirmed device claim limits or bans only with two different reporters.
   */
  r.on('POST', '/admin/reports/:id/resolve', (ctx) => {
    const actor = staff(ctx)
    const { store, hub } = ctx.deps
    const state = moderationOf(store)
    const report = state.reports.find((x) => x.id === param(ctx, 'id'))
    if (!report) throw new HttpError(404, 'not_found')
    if (report.status !== 'open') throw new HttpError(409, 'already_resolved')
    const body = jsonBody(ctx)
    const action = body.action
    const same = state.reports.filter(sameTarget(report))
    const target = report.userId ? store.users.get(report.userId) : undefined
    const punishes = action === 'limit_user' || action === 'ban_user'
    if (punishes) {
      if (!target) throw new HttpError(409, 'not_allowed')
      if (report.reason === 'unverified_commit' && new Set(same.map((o) => o.reporterId)).size < 2)
        throw new HttpError(409, 'needs_two_reporters')
    }
    switch (action) {
      case 'dismiss':
        break
      case 'delete_message': {
        const chat = report.chatId ? store.chats.get(report.chatId) : undefined
        const message = report.kind === 'message' ? chat?.messages.find((m) => m.id === report.targetId) : undefined
        if (!chat || !message) throw new HttpError(409, 'not_allowed')
        if (!message.deletedAt) {
          message.deletedAt = new Date(store.now()).toISOString()
          message.body = ''
          delete message.attachment
          message.meta = null
          state.tally.messagesRemoved++
          for (const id of chat.members.keys()) hub.toUser(id, { type: 'message_update', message })
        }
        break
      }
      case 'limit_user': {
        const hours = int(body, 'hours')
        if (hours < 1 || hours > LIMIT_HOURS_MAX) throw new HttpError(400, 'bad_request', { field: 'hours' })
        limitUser(store, target!, LIMIT_KINDS, hours, 'staff')
        state.tally.limitsByStaff++
        break
      }
      case 'ban_user':
        ban(ctx, target!)
        break
      case 'close_chat': {
        const chat = report.chatId ? store.chats.get(report.chatId) : undefined
        if (!chat) throw new HttpError(409, 'not_allowed')
        closeChat(ctx, chat)
        break
      }
      default:
        throw new HttpError(400, 'bad_request', { field: 'action' })
    }
    for (const o of same) o.status = action === 'dismiss' ? 'dismissed' : 'actioned'
    log(ctx, actor, String(action), report.kind)
    return {}
  })

  r.on('GET', '/admin/appeals', (ctx): AdminAppeal[] => {
    staff(ctx)
    const { store } = ctx.deps
    const state = moderationOf(store)
    return [...store.users.values()].flatMap((u) =>
      activeLimits(store, u)
        .filter((l) => l.appeal?.status === 'open')
        .map((l) => ({
          id: l.id,
          displayName: u.name || null,
          reports: state.reports.filter((x) => x.userId === u.id).length,
          limit: { kind: l.kind, endsAt: l.endsAt, reason: l.reason },
          note: l.appeal!.note,
        })),
    )
  })

  /** {decision: "lift" | "keep"}: an appeal's id is its limit's. */
  r.on('POST', '/admin/appeals/:id/decide', (ctx) => {
    const actor = staff(ctx)
    const { store } = ctx.deps
    const state = moderationOf(store)
    const id = param(ctx, 'id')
    const decision = jsonBody(ctx).decision
    if (decision !== 'lift' && decision !== 'keep') throw new HttpError(400, 'bad_request', { field: 'decision' })
    for (const u of store.users.values()) {
      const account = accountOf(u)
      const limit = account.limits.find((l) => l.id === id && l.appeal?.status === 'open')
      if (!limit) continue
      if (decision === 'lift') {
        account.limits = account.limits.filter((l) => l !== limit)
        state.tally.appealsLifted++
      } else {
        limit.appeal = { ...limit.appeal!, status: 'kept' }
        state.tally.appealsKept++
      }
      log(ctx, actor, `appeal_${decision}`, 'user')
      return {}
    }
    throw new HttpError(404, 'not_found')
  })

  r.on('GET', '/admin/audit', (ctx): AuditEntry[] => {
    staff(ctx)
    return moderationOf(ctx.deps.store).audit.map(({ at: _at, ...entry }) => entry)
  })

  r.on('GET', '/admin/orgs', (ctx): PendingSpace[] => {
    staff(ctx)
    const status = ctx.query.get('status') ?? 'pending'
    return moderationOf(ctx.deps.store)
      .verify.filter((v) => v.kind === 'space' && v.status === status)
      .map((v) => ({
        id: v.id,
        name: v.name,
        kind: v.spaceKind,
        city: v.city,
        memberCount: v.memberCount,
        ownerName: v.ownerName,
        note: v.note,
        docs: v.docs,
      }))
  })

  r.on('GET', '/admin/channels', (ctx): PendingChannel[] => {
    staff(ctx)
    const status = ctx.query.get('status') ?? 'pending'
    return moderationOf(ctx.deps.store)
      .verify.filter((v) => v.kind === 'channel' && v.status === status)
      .map((v) => ({
        id: v.id,
        title: v.name,
        handle: v.handle,
        category: v.category,
        memberCount: v.memberCount,
        ownerName: v.ownerName,
        note: v.note,
        similar: v.similar,
        docs: v.docs,
      }))
  })

  for (const [path, kind] of [
    ['/admin/orgs/:id/verify', 'space'],
    ['/admin/channels/:id/verify', 'channel'],
  ] as const) {
    r.on('POST', path, (ctx) => {
      const actor = staff(ctx)
      const request = moderationOf(ctx.deps.store).verify.find((v) => v.kind === kind && v.id === param(ctx, 'id'))
      if (!request) throw new HttpError(404, 'not_found')
      const decision = jsonBody(ctx).decision
      if (decision !== 'verified' && decision !== 'rejected') throw new HttpError(400, 'bad_request', { field: 'decision' })
      if (request.status !== 'pending') throw new HttpError(409, 'already_resolved')
      request.status = decision
      const org = kind === 'space' ? ctx.deps.store.social.orgs.get(request.id) : undefined
      if (org && decision === 'verified') org.verified = true
      // The space or channel itself shows the decision (a rejected one may ask again).
      const space = org ? shopsOf(ctx.deps.store).spaces.get(org.id) : undefined
      if (space) space.verifyStatus = decision
      const channel = kind === 'channel' ? ctx.deps.store.chats.get(request.id) : undefined
      if (channel?.verify) channel.verify.status = decision
      log(ctx, actor, `verify_${decision}`, kind)
      return {}
    })
  }

  r.on('GET', '/admin/name-flags', (ctx): NameFlag[] => {
    staff(ctx)
    return moderationOf(ctx.deps.store)
      .flags.filter((f) => f.status === 'open')
      .map(({ status: _s, ...flag }) => flag)
  })

  r.on('POST', '/admin/name-flags/:id', (ctx) => {
    const actor = staff(ctx)
    const flag = moderationOf(ctx.deps.store).flags.find((f) => f.id === param(ctx, 'id'))
    if (!flag) throw new HttpError(404, 'not_found')
    const status = jsonBody(ctx).status
    if (status !== 'dismissed' && status !== 'actioned') throw new HttpError(400, 'bad_request', { field: 'status' })
    flag.status = status
    log(ctx, actor, `name_flag_${status}`, flag.kind)
    return {}
  })

  /** {reason}: nobody can write in the chat any more. */
  r.on('POST', '/admin/chats/:id/close', (ctx) => {
    const actor = staff(ctx)
    const chat = ctx.deps.store.chats.get(param(ctx, 'id'))
    if (!chat) throw new HttpError(404, 'not_found')
    str(jsonBody(ctx), 'reason', 500)
    closeChat(ctx, chat)
    log(ctx, actor, 'close_chat', 'chat')
    return {}
  })

  /** ?phone=: the account of that number, in any form that normalises to it. */
  r.on('GET', '/admin/users', (ctx): FoundUser[] => {
    staff(ctx)
    const { store } = ctx.deps
    const phone = normalizePhone(ctx.query.get('phone') ?? '')
    if (!phone) return []
    return [...store.users.values()].filter((u) => u.phone === phone).map((u) => foundUser(store, u))
  })

  /** {kinds, hours, note}. */
  r.on('POST', '/admin/users/:id/limit', (ctx) => {
    const actor = staff(ctx)
    const user = userOf(ctx)
    const body = jsonBody(ctx)
    const kinds = body.kinds
    if (!Array.isArray(kinds) || kinds.length === 0 || !kinds.every((k) => LIMIT_KINDS.includes(k)))
      throw new HttpError(400, 'bad_request', { field: 'kinds' })
    const hours = int(body, 'hours')
    if (hours < 1 || hours > LIMIT_HOURS_MAX) throw new HttpError(400, 'bad_request', { field: 'hours' })
    str(body, 'note', 500)
    limitUser(ctx.deps.store, user, kinds as LimitKind[], hours, 'staff')
    moderationOf(ctx.deps.store).tally.limitsByStaff++
    log(ctx, actor, 'limit_user', 'user')
    return foundUser(ctx.deps.store, user)
  })

  r.on('POST', '/admin/limits/:id/lift', (ctx) => {
    const actor = staff(ctx)
    const id = param(ctx, 'id')
    for (const u of ctx.deps.store.users.values()) {
      const account = accountOf(u)
      if (!account.limits.some((l) => l.id === id)) continue
      account.limits = account.limits.filter((l) => l.id !== id)
      log(ctx, actor, 'lift_limit', 'user')
      return {}
    }
    throw new HttpError(404, 'not_found')
  })

  r.on('POST', '/admin/users/:id/ban', (ctx) => {
    const actor = staff(ctx)
    const user = userOf(ctx)
    str(jsonBody(ctx), 'reason', 500)
    if (user.id === actor.id) throw new HttpError(409, 'not_allowed')
    ban(ctx, user)
    log(ctx, actor, 'ban_user', 'user')
    return {}
  })

  r.on('POST', '/admin/users/:id/unban', (ctx) => {
    const actor = staff(ctx)
    const user = userOf(ctx)
    moderationOf(ctx.deps.store).bans.delete(user.id)
    log(ctx, actor, 'unban_user', 'user')
    return {}
  })

  /**
   * A link to a file for those who may read it: the link a test set, else proxied (the page
   * fetches "/files/{id}" with its token).
   */
  r.on('GET', '/files/:id/url', (ctx): FileLink => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const file = store.files.get(param(ctx, 'id'))
    if (!file || !(store.canRead(file, user.id) || mayReviewFile(store, user, file.id))) throw new HttpError(404, 'not_found')
    const url = moderationOf(store).fileLinks.get(file.id)
    return url === undefined ? { url: null, proxied: true } : { url, proxied: false }
  })
}

/** Control switches of moderation (see the README). */
export function moderationControl(control: Control): void {
  /**
   * {kind: "space" | "channel", id?, name, handle?, category?, city?, spaceKind?, memberCount?,
   * ownerName?, note?, similar?, docs?}: a verification request waiting for review: `{id}`.
   */
  control.on('POST /verify-requests', (body, { store }) => {
    if ((body.kind !== 'space' && body.kind !== 'channel') || typeof body.name !== 'string') throw new HttpError(400, 'bad_request')
    const text = (v: unknown) => (typeof v === 'string' ? v : null)
    const request: VerifyRequest = {
      id: text(body.id) ?? randomUUID(),
      kind: body.kind,
      status: 'pending',
      name: body.name,
      handle: text(body.handle) ?? '',
      category: text(body.category),
      city: text(body.city),
      spaceKind: text(body.spaceKind) ?? 'business',
      memberCount: typeof body.memberCount === 'number' ? body.memberCount : 1,
      ownerName: text(body.ownerName) ?? '',
      note: text(body.note),
      similar: Array.isArray(body.similar) ? (body.similar as { name: string; label: string }[]) : [],
      docs: Array.isArray(body.docs) ? (body.docs as string[]) : [],
    }
    moderationOf(store).verify.push(request)
    return { id: request.id }
  })

  /** {kind, name, similarName, byName?, targetId}: a name close to a verified one: `{id}`. */
  control.on('POST /name-flags', (body, { store }) => {
    if (typeof body.name !== 'string' || typeof body.similarName !== 'string' || typeof body.targetId !== 'string')
      throw new HttpError(400, 'bad_request')
    const flag: StoredFlag = {
      id: randomUUID(),
      kind: body.kind === 'space' ? 'space' : 'channel',
      name: body.name,
      similarName: body.similarName,
      byName: typeof body.byName === 'string' ? body.byName : '',
      targetId: body.targetId,
      status: 'open',
    }
    moderationOf(store).flags.push(flag)
    return { id: flag.id }
  })

  /** {fileId, url}: the link "GET /files/{id}/url" answers for the file (not proxied). */
  control.on('POST /file-links', (body, { store }) => {
    if (typeof body.fileId !== 'string' || typeof body.url !== 'string') throw new HttpError(400, 'bad_request')
    moderationOf(store).fileLinks.set(body.fileId, body.url)
    return {}
  })

  /** {userId, kinds?, hours?, reason?}: limits set automatically (counted as such): the user's limits. */
  control.on('POST /auto-limits', (body, { store }) => {
    const user = typeof body.userId === 'string' ? store.users.get(body.userId) : undefined
    if (!user) throw new HttpError(404, 'not_found')
    const kinds: LimitKind[] = Array.isArray(body.kinds) ? (body.kinds as LimitKind[]) : ['strangers']
    const hours = typeof body.hours === 'number' ? body.hours : 24
    limitUser(store, user, kinds, hours, typeof body.reason === 'string' ? body.reason : 'signal_strangers')
    moderationOf(store).tally.limitsAutomatic += kinds.length
    return accountOf(user).limits
  })
}
