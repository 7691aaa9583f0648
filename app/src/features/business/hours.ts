// Opening hours of a shop: ranges per weekday in Iraq time, whether the shop is open at an instant,
// the seven editable day rows of the settings screen and the lines of the shop card.
import { asciiDigits } from '@/shared/lib/phone'
import type { StringKey } from '@/shared/texts'

/** One opening range: `day` 0 = Sunday … 6 = Saturday; `close` may be "24:00". */
export interface HoursRange {
  day: number
  open: string
  close: string
}

/** One editable day row: the day's first range, or two empty texts. */
export interface DayDraft {
  open: string
  close: string
}

/** Opening hours are Iraq time, UTC+3, with no daylight saving. */
export const IRAQ_UTC_OFFSET_MIN = 180

/** The day names, in day order 0 (Sunday) to 6. */
export const DAY_KEYS = ['daySun', 'dayMon', 'dayTue', 'dayWed', 'dayThu', 'dayFri', 'daySat'] as const satisfies readonly StringKey[]

const TIME_RE = /^(?:[01]\d|2[0-3]):[0-5]\d$/
const DAY_MINUTES = 24 * 60

/** Minutes since midnight of "HH:MM" ("24:00" is 1440); null for anything else. */
export function minuteOfDay(time: string): number | null {
  if (time === '24:00') return DAY_MINUTES
  if (!TIME_RE.test(time)) return null
  return Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5))
}

/** A range the server can store: a day 0–6, two times, opening before "24:00" and before closing. */
export function validRange(range: HoursRange): boolean {
  if (!Number.isInteger(range.day) || range.day < 0 || range.day > 6) return false
  if (range.open === '24:00') return false
  const open = minuteOfDay(range.open)
  const close = minuteOfDay(range.close)
  return open !== null && close !== null && close > open
}

/**
 * Whether the shop is open at `date` by its hours, read in Iraq time: null when it has no ranges.
 * A range holds the minute m of its day when open ≤ m < close; hours past midnight are stored as
 * a range of the next day, so no range wraps.
 */
export function isOpenAt(hours: readonly HoursRange[], date: Date): boolean | null {
  if (hours.length === 0) return null
  const iraq = new Date(date.getTime() + IRAQ_UTC_OFFSET_MIN * 60_000)
  const day = iraq.getUTCDay()
  const minute = iraq.getUTCHours() * 60 + iraq.getUTCMinutes()
  return hours.some((r) => {
    if (r.day !== day) return false
    const open = minuteOfDay(r.open)
    const close = minuteOfDay(r.close)
    return open !== null && close !== null && open <= minute && minute < close
  })
}

const rangesOf = (hours: readonly HoursRange[], day: number) => hours.filter((r) => r.day === day)

/** The seven day rows of the settings screen: each day's first range, or empty texts. */
export function draftFromHours(hours: readonly HoursRange[]): DayDraft[] {
  return Array.from({ length: 7 }, (_, day) => {
    const first = rangesOf(hours, day)[0]
    return first ? { open: first.open, close: first.close } : { open: '', close: '' }
  })
}

/** A typed time: trimmed, ASCII digits, and "9:30" written "09:30". */
export function normalizeTime(typed: string): string {
  const text = asciiDigits(typed.trim())
  return /^\d:\d\d$/.test(text) ? `0${text}` : text
}

/**
 * The ranges to save from the edited rows. The screen edits only the first range of each day, so
 * a day's further ranges are carried over from the hours last loaded, unchanged; a day whose row
 * was cleared loses them too. The server checks the ranges.
 */
export function hoursFromDraft(draft: readonly DayDraft[], previous: readonly HoursRange[] = []): HoursRange[] {
  const out: HoursRange[] = []
  for (let day = 0; day < 7; day++) {
    const row = draft[day]
    if (!row || (row.open.trim() === '' && row.close.trim() === '')) continue
    out.push({ day, open: normalizeTime(row.open), close: normalizeTime(row.close) })
    out.push(...rangesOf(previous, day).slice(1))
  }
  return out
}

/** The days that have ranges, in day order, each as "open–close" ranges joined by " · ". */
export function hoursLines(hours: readonly HoursRange[]): { day: number; text: string }[] {
  const out: { day: number; text: string }[] = []
  for (let day = 0; day < 7; day++) {
    const ranges = rangesOf(hours, day)
    if (ranges.length > 0) out.push({ day, text: ranges.map((r) => `${r.open}\u2013${r.close}`).join(' · ') })
  }
  return out
}
