// The figures: the public transparency figures, the console's statistics and the action log.
import type { AdminStats, AuditEntry, TransparencyFigures } from '../../../../app/src/platform/api/contract/moderation.ts'
import { auth, type Router } from '../../http.ts'
import { accountOf } from '../account.ts'
import { activeLimits, DAY_MS, moderationOf, staff } from './state.ts'

export function figureRoutes(r: Router): void {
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

  r.on('GET', '/admin/audit', (ctx): AuditEntry[] => {
    staff(ctx)
    return moderationOf(ctx.deps.store).audit.map(({ at: _at, ...entry }) => entry)
  })
}
