// The moderators' queue: open appeals, then open reports; the keyboard commands and which of them
// apply to an item; and the request each command sends.
import type { AdminAppeal, AdminReport, DecideAppealBody, ResolveReportBody } from '@/platform/api/contract/moderation'
import type { StringKey } from '@/shared/texts'

export type QueueCommand = 'next' | 'prev' | 'dismiss' | 'delete' | 'limitDay' | 'limitWeek' | 'ban' | 'close' | 'lift' | 'keep'

/** The keyboard legend of the queue: key label, then text. */
export const QUEUE_KEYS: readonly { keys: string; label: StringKey }[] = [
  { keys: 'J / K', label: 'queueMove' },
  { keys: 'D', label: 'dismiss' },
  { keys: 'X', label: 'deleteMessage' },
  { keys: 'L', label: 'limitDay' },
  { keys: 'Shift+L', label: 'limitWeek' },
  { keys: 'Shift+B', label: 'banUser' },
  { keys: 'C', label: 'closeChat' },
  { keys: 'A', label: 'liftLimit' },
  { keys: 'R', label: 'keepLimit' },
]

export type QueueItem = { type: 'appeal'; key: string; appeal: AdminAppeal } | { type: 'report'; key: string; report: AdminReport }

/** All open appeals first, then all open reports, each in the server's order. */
export function queueItems(appeals: readonly AdminAppeal[], reports: readonly AdminReport[]): QueueItem[] {
  return [
    ...appeals.map((appeal): QueueItem => ({ type: 'appeal', key: `appeal-${appeal.id}`, appeal })),
    ...reports.map((report): QueueItem => ({ type: 'report', key: `report-${report.id}`, report })),
  ]
}

/** The members of a key press the queue reads. */
export interface KeyPress {
  key: string
  shiftKey: boolean
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
}

/** Whether a key press lands in a text field, a text area or an editable element. */
export function isTypingTarget(target: unknown): boolean {
  if (typeof target !== 'object' || target === null) return false
  const el = target as { tagName?: unknown; isContentEditable?: unknown }
  const tag = typeof el.tagName === 'string' ? el.tagName.toUpperCase() : ''
  return tag === 'INPUT' || tag === 'TEXTAREA' || el.isContentEditable === true
}

const PLAIN: Readonly<Record<string, QueueCommand>> = { d: 'dismiss', x: 'delete', c: 'close', a: 'lift', r: 'keep' }

/** The command of a key press; none while typing or with Ctrl, Meta or Alt held. */
export function queueCommand(press: KeyPress, typing: boolean): QueueCommand | null {
  if (typing || press.ctrlKey || press.metaKey || press.altKey) return null
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key
  if (key === 'j' || key === 'ArrowDown') return 'next'
  if (key === 'k' || key === 'ArrowUp') return 'prev'
  if (key === 'l') return press.shiftKey ? 'limitWeek' : 'limitDay'
  if (key === 'b') return press.shiftKey ? 'ban' : null
  if (press.shiftKey) return null
  return Object.prototype.hasOwnProperty.call(PLAIN, key) ? PLAIN[key]! : null
}

/**
 * Whether a command may run on an item. A report of an unconfirmed device claim limits or bans
 * only once two different people reported it.
 */
export function appliesTo(command: QueueCommand, item: QueueItem): boolean {
  if (command === 'next' || command === 'prev') return true
  if (item.type === 'appeal') return command === 'lift' || command === 'keep'
  const r = item.report
  switch (command) {
    case 'dismiss':
      return true
    case 'delete':
      return r.kind === 'message'
    case 'limitDay':
    case 'limitWeek':
    case 'ban':
      return r.reason === 'unverified_commit' ? (r.reporters ?? 0) >= 2 : r.kind !== 'chat'
    case 'close':
      return typeof r.chatId === 'string' && r.chatId !== ''
    default:
      return false
  }
}

export type QueueRequest =
  { kind: 'decide'; appealId: string; body: DecideAppealBody } | { kind: 'resolve'; reportId: string; body: ResolveReportBody }

/** The request a command sends for an item; null for moves and for commands that do not apply. */
export function queueRequest(command: QueueCommand, item: QueueItem): QueueRequest | null {
  if (command === 'next' || command === 'prev' || !appliesTo(command, item)) return null
  if (item.type === 'appeal') return { kind: 'decide', appealId: item.appeal.id, body: { decision: command === 'lift' ? 'lift' : 'keep' } }
  const id = item.report.id
  const resolve = (body: ResolveReportBody): QueueRequest => ({ kind: 'resolve', reportId: id, body })
  switch (command) {
    case 'dismiss':
      return resolve({ action: 'dismiss' })
    case 'delete':
      return resolve({ action: 'delete_message' })
    case 'limitDay':
      return resolve({ action: 'limit_user', hours: 24 })
    case 'limitWeek':
      return resolve({ action: 'limit_user', hours: 168 })
    case 'ban':
      return resolve({ action: 'ban_user' })
    case 'close':
      return resolve({ action: 'close_chat' })
    default:
      return null
  }
}

const REASON_KEY: Readonly<Record<string, StringKey>> = {
  spam: 'reasonSpam',
  scam: 'reasonScam',
  abuse: 'reasonAbuse',
  leak: 'reasonLeak',
  child_safety: 'reasonChild',
  other: 'reasonOther',
  unverified_commit: 'reasonUnverifiedCommit',
}

/** The text of a report's reason; reasonOther for any reason this page does not know. */
export function reportReasonKey(reason: string): StringKey {
  return Object.prototype.hasOwnProperty.call(REASON_KEY, reason) ? REASON_KEY[reason]! : 'reasonOther'
}

/** The buttons of a report card, in order; limitWeek only on the selected card. */
export function reportButtons(
  item: Extract<QueueItem, { type: 'report' }>,
  selected: boolean,
): { command: QueueCommand; label: StringKey }[] {
  const out: { command: QueueCommand; label: StringKey }[] = [{ command: 'dismiss', label: 'dismiss' }]
  if (appliesTo('delete', item)) out.push({ command: 'delete', label: 'deleteMessage' })
  if (appliesTo('limitDay', item)) out.push({ command: 'limitDay', label: 'limitDay' })
  if (selected && appliesTo('limitWeek', item)) out.push({ command: 'limitWeek', label: 'limitWeek' })
  if (appliesTo('ban', item)) out.push({ command: 'ban', label: 'banUser' })
  if (appliesTo('close', item)) out.push({ command: 'close', label: 'closeChat' })
  return out
}

/** The note on an unconfirmed device claim that one reporter cannot yet get anyone banned. */
export function needsTwoReporters(item: Extract<QueueItem, { type: 'report' }>): boolean {
  return item.report.reason === 'unverified_commit' && !appliesTo('ban', item)
}
