// The moderation console's and the transparency screen's fixed parts: the figures shown, the
// requests of the user and name-flag actions.
import type {
  AdminStats,
  CloseChatBody,
  LimitUserBody,
  NameFlag,
  NameFlagBody,
  TransparencyFigures,
} from '@/platform/api/contract/moderation'
import type { StringKey } from '@/shared/texts'
import { LIMIT_KINDS } from './limits'

/** The console's seven figures, in order. */
export const STAT_ROWS: readonly { member: keyof AdminStats; label: StringKey }[] = [
  { member: 'users', label: 'statUsers' },
  { member: 'activeDay', label: 'statActive' },
  { member: 'messagesDay', label: 'statMessages' },
  { member: 'openReports', label: 'statReports' },
  { member: 'openAppeals', label: 'statAppeals' },
  { member: 'activeLimits', label: 'statLimits' },
  { member: 'inviteSignupsWeek', label: 'statInviteSignups' },
]

/** A figure's value, "–" when the stats lack it. */
export function statValue(stats: Partial<AdminStats> | null | undefined, member: keyof AdminStats): number | '–' {
  const v = stats?.[member]
  return typeof v === 'number' && Number.isFinite(v) ? v : '–'
}

export const CONSOLE_TABS = ['queue', 'verify', 'users', 'audit'] as const
export type ConsoleTab = (typeof CONSOLE_TABS)[number]
export const CONSOLE_TAB_LABEL: Readonly<Record<ConsoleTab, StringKey>> = {
  queue: 'adminQueue',
  verify: 'verifyQueue',
  users: 'adminUsers',
  audit: 'adminAudit',
}

/** What the console sends from its users tab and its marks. */
export const CONSOLE_NOTE = 'admin panel'

export function limitUserBody(): LimitUserBody {
  return { kinds: [...LIMIT_KINDS], hours: 24, note: CONSOLE_NOTE }
}

/** Closing the channel behind a name flag: the chat's close reason, then the flag marked handled. */
export function impersonationClose(flag: Pick<NameFlag, 'targetId' | 'similarName'>): {
  chatId: string
  close: CloseChatBody
  then: NameFlagBody
} {
  return { chatId: flag.targetId, close: { reason: `impersonation: ${flag.similarName}` }, then: { status: 'actioned' } }
}

/** The transparency figures, in order. */
export const FIGURE_ROWS: readonly { member: Exclude<keyof TransparencyFigures, 'days'>; label: StringKey }[] = [
  { member: 'reportsReceived', label: 'trReports' },
  { member: 'reportsActioned', label: 'trActioned' },
  { member: 'reportsDismissed', label: 'trDismissed' },
  { member: 'limitsAutomatic', label: 'trLimitsAuto' },
  { member: 'limitsByStaff', label: 'trLimitsStaff' },
  { member: 'appealsReceived', label: 'trAppeals' },
  { member: 'appealsLifted', label: 'trAppealsLifted' },
  { member: 'appealsKept', label: 'trAppealsKept' },
  { member: 'accountsBanned', label: 'trBanned' },
  { member: 'messagesRemoved', label: 'trRemoved' },
  { member: 'chatsClosed', label: 'trClosed' },
]

/** The period the transparency figures cover: 30 days until they arrive, or when they do not say. */
export function figuresDays(figures: Partial<TransparencyFigures> | null | undefined): number {
  const d = figures?.days
  return typeof d === 'number' && Number.isSafeInteger(d) && d > 0 ? d : 30
}
