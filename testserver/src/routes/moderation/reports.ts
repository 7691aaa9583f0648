// Reports: a user reports a message, a chat or a user (captured as it stood); moderators read the
// open reports and resolve them, and close a chat.
import { randomUUID } from 'node:crypto'
import type { AdminReport } from '../../../../app/src/platform/api/contract/moderation.ts'
import { auth, HttpError, int, jsonBody, optStr, param, str, type Router } from '../../http.ts'
import {
  ban,
  closeChat,
  KINDS,
  LIMIT_HOURS_MAX,
  LIMIT_KINDS,
  limitUser,
  log,
  moderationOf,
  reportAnswer,
  REASONS,
  sameTarget,
  staff,
  type StoredReport,
} from './state.ts'

export function reportRoutes(r: Router): void {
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
}
