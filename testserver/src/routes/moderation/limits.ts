// Limits and their appeals: a limited user appeals once per limit; moderators decide appeals and lift
// limits.
import type { AdminAppeal } from '../../../../app/src/platform/api/contract/moderation.ts'
import { auth, HttpError, jsonBody, param, str, type Router } from '../../http.ts'
import { accountOf } from '../account.ts'
import { activeLimits, log, moderationOf, staff } from './state.ts'

export function limitRoutes(r: Router): void {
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
}
