// Account limits as the user sees them, much-forwarded messages, and the short date-time of the
// moderation screens.
import type { AccountLimit } from '@/platform/api/contract/me'
import type { LimitKind, LimitReason } from '@/platform/api/contract/moderation'
import { localeFor } from '@/shared/lib/formats'
import type { StringKey } from '@/shared/texts'

/** The actions a limit can pause. */
export const LIMIT_KINDS: readonly LimitKind[] = ['strangers', 'links', 'forwards']

/** A message forwarded at least this many times counts as forwarded many times. */
export const VIRAL_FORWARDS = 5

export function isViral(forwards: number | null | undefined): boolean {
  return (forwards ?? 0) >= VIRAL_FORWARDS
}

export const LIMIT_KIND_KEY: Readonly<Record<LimitKind, StringKey>> = {
  strangers: 'limitKindStrangers',
  links: 'limitKindLinks',
  forwards: 'limitKindForwards',
}

export const LIMIT_REASON_KEY: Readonly<Record<LimitReason, StringKey>> = {
  signal_strangers: 'limitReasonSignal',
  signal_links: 'limitReasonSignal',
  signal_forwards: 'limitReasonSignal',
  reports: 'limitReasonReports',
  staff: 'limitReasonStaff',
}

const own = <K extends string>(table: Readonly<Record<K, StringKey>>, code: string): StringKey | null =>
  Object.prototype.hasOwnProperty.call(table, code) ? table[code as K] : null

/** The text of a limit's kind; null for a kind this page does not know. */
export function limitKindKey(kind: string): StringKey | null {
  return own(LIMIT_KIND_KEY, kind)
}

/** The text of a limit's reason; null for a reason this page does not know. */
export function limitReasonKey(reason: string): StringKey | null {
  return own(LIMIT_REASON_KEY, reason)
}

/** Day and month as numbers, hour and minute with two digits: en-GB for English, ar-IQ otherwise. */
export function shortDateTime(time: string | number | Date | null | undefined, lang: string): string {
  if (time === null || time === undefined) return ''
  const date = time instanceof Date ? time : new Date(time)
  if (Number.isNaN(date.getTime())) return ''
  return new Intl.DateTimeFormat(localeFor(lang), { day: 'numeric', month: 'numeric', hour: '2-digit', minute: '2-digit' }).format(date)
}

export const APPEAL_NOTE_MAX = 1000

/** The appeal's note to send: trimmed, at least 2 characters; null until then. */
export function appealNote(typed: string): string | null {
  const note = typed.trim()
  return Array.from(note).length >= 2 ? note : null
}

/** What a limit's card shows about its appeal: none yet (the appeal button), sent, or kept. */
export function appealState(limit: Pick<AccountLimit, 'appeal'>): 'none' | 'open' | 'kept' {
  if (!limit.appeal) return 'none'
  return limit.appeal.status === 'kept' ? 'kept' : 'open'
}
