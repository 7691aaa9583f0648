import type { Caller, Loose } from './client'
import { path } from './paths'

const status = (value: string) => `?status=${encodeURIComponent(value)}`

/** The transparency report and the moderators' console. */
export function moderationApi(c: Caller) {
  return {
    adminOrgs: (s = 'pending') => c.call<Loose>('GET', '/admin/orgs' + status(s)),
    adminVerifyOrg: (id: string, decision: string, note: string) =>
      c.call<Loose>('POST', path`/admin/orgs/${id}/verify`, { decision, note }),
    adminVerifyChannel: (id: string, decision: string, category: string) =>
      c.call<Loose>('POST', path`/admin/channels/${id}/verify`, { decision, category }),
  }
}
export type ModerationApi = ReturnType<typeof moderationApi>
