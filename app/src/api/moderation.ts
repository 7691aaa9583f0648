import type { Caller, Loose } from './client'
import { path } from './paths'

const status = (value: string) => `?status=${encodeURIComponent(value)}`

/** The transparency report and the moderators' console. */
export function moderationApi(c: Caller) {
  return {
    transparency: () => c.call<Loose>('GET', '/transparency'),
    adminStats: () => c.call<Loose>('GET', '/admin/stats'),
    adminReports: (s = 'open') => c.call<Loose>('GET', '/admin/reports' + status(s)),
    /** `action` first, then the caller's further members. */
    adminResolve: (id: string, action: string, more: Record<string, unknown> = {}) =>
      c.call<Loose>('POST', path`/admin/reports/${id}/resolve`, Object.assign({ action }, more, { action })),
    adminAppeals: (s = 'open') => c.call<Loose>('GET', '/admin/appeals' + status(s)),
    adminDecideAppeal: (id: string, decision: string) => c.call<Loose>('POST', path`/admin/appeals/${id}/decide`, { decision }),
    adminLimitUser: (id: string, kinds: string[], hours: number, note: string) =>
      c.call<Loose>('POST', path`/admin/users/${id}/limit`, { kinds, hours, note }),
    adminLiftLimit: (id: string) => c.call<Loose>('POST', path`/admin/limits/${id}/lift`),
    adminFindUser: (phone: string) => c.call<Loose>('GET', `/admin/users?phone=${encodeURIComponent(phone)}`),
    adminBan: (id: string, reason: string) => c.call<Loose>('POST', path`/admin/users/${id}/ban`, { reason }),
    adminUnban: (id: string) => c.call<Loose>('POST', path`/admin/users/${id}/unban`),
    adminAudit: () => c.call<Loose>('GET', '/admin/audit'),
    adminOrgs: (s = 'pending') => c.call<Loose>('GET', '/admin/orgs' + status(s)),
    adminVerifyOrg: (id: string, decision: string, note: string) =>
      c.call<Loose>('POST', path`/admin/orgs/${id}/verify`, { decision, note }),
    adminChannels: (s = 'pending') => c.call<Loose>('GET', '/admin/channels' + status(s)),
    adminVerifyChannel: (id: string, decision: string, category: string) =>
      c.call<Loose>('POST', path`/admin/channels/${id}/verify`, { decision, category }),
    adminCloseChat: (id: string, reason: string) => c.call<Loose>('POST', path`/admin/chats/${id}/close`, { reason }),
    adminNameFlags: () => c.call<Loose>('GET', '/admin/name-flags'),
    adminResolveNameFlag: (id: string, s: string) => c.call<Loose>('POST', path`/admin/name-flags/${id}`, { status: s }),
  }
}
export type ModerationApi = ReturnType<typeof moderationApi>
