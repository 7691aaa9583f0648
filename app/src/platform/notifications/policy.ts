// Which new messages deserve a desktop notification, and the unread badge count.

import { t } from '@/shared/texts/lookup'
import type { DesktopNotification, PolicyChat, PolicyMessage } from './types'
import { withoutDirControls } from '@/shared/texts/bidi'

export const BODY_PREVIEW_UNITS = 120

export interface NotifyContext {
  userId: string | null
  lang: string
  /** Show message text in notifications. */
  preview: boolean
  /** The window has the focus. */
  focused: boolean
  now: number | Date
}

function millis(now: number | Date): number {
  return now instanceof Date ? now.getTime() : now
}

/** Muted while `notifyMutedUntil` lies after now; an unreadable time does not mute. */
export function isMuted(chat: PolicyChat, now: number | Date): boolean {
  if (!chat.notifyMutedUntil) return false
  const until = Date.parse(chat.notifyMutedUntil)
  return Number.isFinite(until) && until > millis(now)
}

/** At most `units` UTF-16 code units, never ending inside a surrogate pair. */
export function cutText(text: string, units: number): string {
  if (text.length <= units) return text
  let end = units
  const last = text.charCodeAt(end - 1)
  if (last >= 0xd800 && last <= 0xdbff) end -= 1
  return text.slice(0, end)
}

/**
 * A name as the system draws it in a notification: without direction controls, or null when empty. The
 * system lays the text out itself; a name in the page's isolate marks would carry them there as
 * characters of its own.
 */
function plainName(text: string | null | undefined): string | null {
  return withoutDirControls(text ?? '') || null
}

export function notificationFor(chat: PolicyChat, message: PolicyMessage, ctx: NotifyContext): DesktopNotification | null {
  if (ctx.focused) return null
  if (message.senderId != null && message.senderId === ctx.userId) return null
  if (message.deletedAt) return null
  // A group commit (members or devices changing) can be a chat's last message on the server, but it is
  // nothing the user reads.
  if (message.kind === 'mls_commit') return null
  if (isMuted(chat, ctx.now)) return null

  const generic = t(ctx.lang, 'newMessage')
  const title =
    chat.kind === 'direct' ? (plainName(message.senderName) ?? plainName(chat.title) ?? generic) : (plainName(chat.title) ?? generic)

  let body = generic
  const kind = message.kind ?? 'text'
  if (ctx.preview && !chat.secret && kind === 'text') {
    const attachment = message.attachment?.kind
    if (attachment === 'voice') body = '🎤 ' + t(ctx.lang, 'voiceNote')
    else if (attachment === 'image') body = '🖼 ' + t(ctx.lang, 'photo')
    else if (message.body) {
      const text = cutText(message.body, BODY_PREVIEW_UNITS)
      const sender = chat.kind === 'group' ? plainName(message.senderName) : null
      body = sender ? `${sender}: ${text}` : text
    }
  }
  return { chatId: chat.id, title, body }
}

/**
 * The chats whose last message is new since the last look. The map of chat id
 * to the highest sequence number seen is updated in place; the first load
 * fills it without collecting anything.
 */
export function newMessages(
  chats: readonly PolicyChat[],
  seen: Map<string, number>,
  firstLoad: boolean,
): { chat: PolicyChat; message: PolicyMessage }[] {
  const fresh: { chat: PolicyChat; message: PolicyMessage }[] = []
  for (const chat of chats) {
    const message = chat.lastMessage
    if (!message) continue
    const before = seen.get(chat.id) ?? 0
    seen.set(chat.id, Math.max(before, message.seq))
    if (!firstLoad && message.seq > before) fresh.push({ chat, message })
  }
  return fresh
}

/** The badge count: unread messages of the chats that are not muted now. */
export function unreadTotal(chats: readonly PolicyChat[], now: number | Date): number {
  let total = 0
  for (const chat of chats) {
    const unread = chat.unread ?? 0
    if (Number.isFinite(unread) && unread > 0 && !isMuted(chat, now)) total += unread
  }
  return total
}
