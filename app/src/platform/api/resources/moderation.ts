// Moderation as the page's screens use it: the console's seven lists and its decisions, the user's
// appeal of a limit, a document's link, and the transparency figures. Each answer the page reads is
// checked where it enters.
import { answerOf, arrayOf, bool, nullable, num, object, optional, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { FileLink } from '@/platform/api/contract/files'
import type {
  AdminAppeal,
  AdminReport,
  AdminStats,
  AuditEntry,
  FoundUser,
  LimitUserBody,
  NameFlag,
  PendingChannel,
  PendingSpace,
  ResolveReportBody,
  TransparencyFigures,
} from '@/platform/api/contract/moderation'
import { path } from '@/platform/api/paths'

const count = optional(num)
const stats = answerOf(
  'GET /admin/stats',
  object<Partial<AdminStats>>({
    users: count,
    activeDay: count,
    messagesDay: count,
    openReports: count,
    openAppeals: count,
    activeLimits: count,
    inviteSignupsWeek: count,
  }),
)
const reports = answerOf(
  'GET /admin/reports',
  arrayOf(
    object<AdminReport>({
      id: str,
      reason: str,
      kind: str,
      sameTarget: num,
      snapshot: object({
        body: optional(nullable(str)),
        title: optional(nullable(str)),
        handle: optional(nullable(str)),
        displayName: optional(nullable(str)),
      }),
      note: nullable(str),
      reporterName: str,
      chatId: nullable(str),
      reporters: num,
    }),
  ),
)
const appeals = answerOf(
  'GET /admin/appeals',
  arrayOf(
    object<AdminAppeal>({
      id: str,
      displayName: nullable(str),
      reports: num,
      limit: object({ kind: str, endsAt: nullable(str), reason: str }),
      note: str,
    }),
  ),
)
const audit = answerOf(
  'GET /admin/audit',
  arrayOf(object<AuditEntry>({ id: str, action: str, targetKind: str, actorName: nullable(str), createdAt: str })),
)
const spaces = answerOf(
  'GET /admin/orgs',
  arrayOf(
    object<PendingSpace>({
      id: str,
      name: str,
      kind: str,
      city: nullable(str),
      memberCount: num,
      ownerName: str,
      note: nullable(str),
      docs: arrayOf(str),
    }),
  ),
)
const channels = answerOf(
  'GET /admin/channels',
  arrayOf(
    object<PendingChannel>({
      id: str,
      title: str,
      handle: str,
      category: nullable(str),
      memberCount: num,
      ownerName: str,
      note: nullable(str),
      similar: arrayOf(object({ name: str, label: str })),
      docs: arrayOf(str),
    }),
  ),
)
const flags = answerOf(
  'GET /admin/name-flags',
  arrayOf(object<NameFlag>({ id: str, kind: str, name: str, similarName: str, byName: str, targetId: str })),
)
const users = answerOf(
  'GET /admin/users',
  arrayOf(
    object<FoundUser>({
      id: str,
      displayName: nullable(str),
      bannedAt: nullable(str),
      limits: arrayOf(object({ id: str, kind: str, endsAt: nullable(str) })),
      phone: str,
      platformRole: str,
      reports: num,
    }),
  ),
)
const fileLink = answerOf('GET /files/{id}/url', object<FileLink>({ url: nullable(str), proxied: bool }))
const figures = answerOf(
  'GET /transparency',
  object<TransparencyFigures>({
    days: optional(num),
    reportsReceived: num,
    reportsActioned: num,
    reportsDismissed: num,
    limitsAutomatic: num,
    limitsByStaff: num,
    appealsReceived: num,
    appealsLifted: num,
    appealsKept: num,
    accountsBanned: num,
    messagesRemoved: num,
    chatsClosed: num,
  }),
)

export function moderationResource(c: Pick<Caller, 'call'>) {
  return {
    /** A figure the server leaves out is shown as missing. */
    stats: async (): Promise<Partial<AdminStats>> => stats(await c.call('GET', '/admin/stats')),
    openReports: async (): Promise<AdminReport[]> => reports(await c.call('GET', '/admin/reports?status=open')),
    openAppeals: async (): Promise<AdminAppeal[]> => appeals(await c.call('GET', '/admin/appeals?status=open')),
    audit: async (): Promise<AuditEntry[]> => audit(await c.call('GET', '/admin/audit')),
    pendingSpaces: async (): Promise<PendingSpace[]> => spaces(await c.call('GET', '/admin/orgs?status=pending')),
    pendingChannels: async (): Promise<PendingChannel[]> => channels(await c.call('GET', '/admin/channels?status=pending')),
    nameFlags: async (): Promise<NameFlag[]> => flags(await c.call('GET', '/admin/name-flags')),
    resolveReport: async (id: string, body: ResolveReportBody): Promise<unknown> =>
      c.call('POST', path`/admin/reports/${id}/resolve`, body),
    decideAppeal: async (id: string, decision: 'lift' | 'keep'): Promise<unknown> =>
      c.call('POST', path`/admin/appeals/${id}/decide`, { decision }),
    verifySpace: async (id: string, decision: 'verified' | 'rejected'): Promise<unknown> =>
      c.call('POST', path`/admin/orgs/${id}/verify`, { decision }),
    verifyChannel: async (id: string, decision: 'verified' | 'rejected'): Promise<unknown> =>
      c.call('POST', path`/admin/channels/${id}/verify`, { decision }),
    resolveNameFlag: async (id: string, status: 'dismissed' | 'actioned'): Promise<unknown> =>
      c.call('POST', path`/admin/name-flags/${id}`, { status }),
    closeChat: async (chatId: string, reason: string): Promise<unknown> => c.call('POST', path`/admin/chats/${chatId}/close`, { reason }),
    findUsers: async (phone: string): Promise<FoundUser[]> => users(await c.call('GET', `/admin/users?phone=${encodeURIComponent(phone)}`)),
    limitUser: async (userId: string, body: LimitUserBody): Promise<unknown> => c.call('POST', path`/admin/users/${userId}/limit`, body),
    liftLimit: async (limitId: string): Promise<unknown> => c.call('POST', path`/admin/limits/${limitId}/lift`),
    ban: async (userId: string, reason: string): Promise<unknown> => c.call('POST', path`/admin/users/${userId}/ban`, { reason }),
    unban: async (userId: string): Promise<unknown> => c.call('POST', path`/admin/users/${userId}/unban`),
    fileLink: async (fileId: string): Promise<FileLink> => fileLink(await c.call('GET', path`/files/${fileId}/url`)),
    /** The user's appeal of one of their limits. */
    appeal: async (limitId: string, note: string): Promise<unknown> => c.call('POST', path`/me/limits/${limitId}/appeal`, { note }),
    transparency: async (): Promise<TransparencyFigures> => figures(await c.call('GET', '/transparency')),
  }
}
export type ModerationResource = ReturnType<typeof moderationResource>
