// Users as moderators find them: by phone number, then limited, banned or unbanned.
import type { FoundUser, LimitKind } from '../../../../app/src/platform/api/contract/moderation.ts'
import { HttpError, int, jsonBody, str, type Router } from '../../http.ts'
import { normalizePhone } from '../auth.ts'
import { ban, foundUser, LIMIT_HOURS_MAX, LIMIT_KINDS, limitUser, log, moderationOf, staff, userOf } from './state.ts'

export function userRoutes(r: Router): void {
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
}
