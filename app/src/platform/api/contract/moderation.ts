// Reports, limits and appeals, and the moderators' console.
import type { SpaceKind } from './spaces'

/** The platform role of an account; anything but "user" may open the admin console. */
export type PlatformRole = 'user' | 'moderator' | 'admin' | (string & {})

export type ReportReason = 'spam' | 'scam' | 'abuse' | 'leak' | 'child_safety' | 'other' | 'unverified_commit'

export type ReportKind = 'message' | 'chat' | 'user'

export type LimitKind = 'strangers' | 'links' | 'forwards'

export type LimitReason = 'signal_strangers' | 'signal_links' | 'signal_forwards' | 'reports' | 'staff'

export type AppealStatus = 'open' | 'lifted' | 'kept'

/** The appeal of one of the user's limits. */
export interface LimitAppeal {
  status: AppealStatus
  note: string
  createdAt: string
}

/** "GET /admin/stats". */
export interface AdminStats {
  users: number
  activeDay: number
  messagesDay: number
  openReports: number
  openAppeals: number
  activeLimits: number
  inviteSignupsWeek: number
}

/** An element of "GET /admin/reports?status=open". */
export interface AdminReport {
  id: string
  reason: ReportReason | (string & {})
  kind: ReportKind | (string & {})
  /** Open reports of the same target. */
  sameTarget: number
  snapshot: { body?: string | null; title?: string | null; handle?: string | null; displayName?: string | null }
  note: string | null
  reporterName: string
  chatId: string | null
  /** Distinct reporters of the same target. */
  reporters: number
}

export type ReportAction = 'dismiss' | 'delete_message' | 'limit_user' | 'ban_user' | 'close_chat'

/** "POST /admin/reports/{id}/resolve"; `hours` only for "limit_user". */
export interface ResolveReportBody {
  action: ReportAction
  hours?: number
}

/** An element of "GET /admin/appeals?status=open". */
export interface AdminAppeal {
  id: string
  displayName: string | null
  reports: number
  limit: { kind: LimitKind | (string & {}); endsAt: string | null; reason: LimitReason | (string & {}) }
  note: string
}

/** "POST /admin/appeals/{id}/decide". */
export interface DecideAppealBody {
  decision: 'lift' | 'keep'
}

/** An element of "GET /admin/orgs?status=pending". */
export interface PendingSpace {
  id: string
  name: string
  kind: SpaceKind
  city: string | null
  memberCount: number
  ownerName: string
  note: string | null
  /** File ids of the documents sent. */
  docs: string[]
}

/** An element of "GET /admin/channels?status=pending". */
export interface PendingChannel {
  id: string
  title: string
  handle: string
  category: string | null
  memberCount: number
  ownerName: string
  note: string | null
  similar: { name: string; label: string }[]
  docs: string[]
}

/** An element of "GET /admin/name-flags". */
export interface NameFlag {
  id: string
  kind: 'channel' | 'space' | (string & {})
  name: string
  similarName: string
  byName: string
  targetId: string
}

/** "POST /admin/name-flags/{id}". */
export interface NameFlagBody {
  status: 'dismissed' | 'actioned'
}

/** "POST /admin/chats/{id}/close". */
export interface CloseChatBody {
  reason: string
}

/** An element of "GET /admin/users?phone=". */
export interface FoundUser {
  id: string
  displayName: string | null
  bannedAt: string | null
  limits: { id: string; kind: LimitKind | (string & {}); endsAt: string | null }[]
  phone: string
  platformRole: PlatformRole
  reports: number
}

/** "POST /admin/users/{id}/limit". */
export interface LimitUserBody {
  kinds: LimitKind[]
  hours: number
  note: string
}

/** An element of "GET /admin/audit", newest first. */
export interface AuditEntry {
  id: string
  action: string
  targetKind: string
  /** null for actions of the command-line tool. */
  actorName: string | null
  createdAt: string
}

/** "GET /transparency": counts over the last `days` days. */
export interface TransparencyFigures {
  days?: number
  reportsReceived: number
  reportsActioned: number
  reportsDismissed: number
  limitsAutomatic: number
  limitsByStaff: number
  appealsReceived: number
  appealsLifted: number
  appealsKept: number
  accountsBanned: number
  messagesRemoved: number
  chatsClosed: number
}
