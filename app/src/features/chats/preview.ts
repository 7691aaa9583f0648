// What the chat list shows of a chat's last message: the preview line, the call-log lines and the
// text that search looks in.
import type { ChatSummary } from '@/platform/api/contract/chats'
import { MLS_KINDS, type Message } from '@/platform/api/contract/messages'
import { fmtCallDuration, fmtDuration } from '@/platform/ui/format'
import type { Translate } from '@/platform/ui/types'
import { isolate } from '@/shared/texts/bidi'

export type CallMedia = 'audio' | 'video'
export type CallOutcome = 'completed' | 'missed' | 'declined' | 'busy' | 'failed'

export interface CallLogMeta {
  media: CallMedia
  outcome: CallOutcome
  durationSec: number
}

const OUTCOMES: readonly string[] = ['completed', 'missed', 'declined', 'busy', 'failed']

/** The call described by a call-log message, or null when the message is not a well-formed call log. */
export function callLogMeta(message: Pick<Message, 'kind' | 'meta'>): CallLogMeta | null {
  if (message.kind !== 'call' || !message.meta) return null
  const { media, outcome, durationSec } = message.meta
  if (media !== 'audio' && media !== 'video') return null
  if (typeof outcome !== 'string' || !OUTCOMES.includes(outcome)) return null
  if (typeof durationSec !== 'number' || !Number.isFinite(durationSec)) return null
  return { media, outcome: outcome as CallOutcome, durationSec }
}

export interface CallLogLine {
  icon: string
  text: string
  /** A call to this user that nobody answered. */
  missed: boolean
}

/** The line of a call-log message; `mine` when the user placed the call. */
export function callLogText(message: Pick<Message, 'kind' | 'meta'>, mine: boolean, t: Translate): CallLogLine | null {
  const meta = callLogMeta(message)
  if (!meta) return null
  const icon = meta.media === 'video' ? '🎥' : '📞'
  switch (meta.outcome) {
    case 'completed':
      return {
        icon,
        text: `${t(mine ? 'callLogOutgoing' : 'callLogIncoming')} · ${fmtCallDuration(meta.durationSec)}`,
        missed: false,
      }
    case 'missed':
      return { icon, text: t(mine ? 'callLogNoAnswer' : 'callLogMissed'), missed: !mine }
    case 'declined':
      return { icon, text: t('callLogDeclined'), missed: false }
    case 'busy':
      return { icon, text: t('callLogBusy'), missed: false }
    case 'failed':
      return { icon, text: t('callLogFailed'), missed: false }
  }
}

/**
 * The newest readable entry of an MLS chat's history as the app state keeps it: a text, a sticker, a
 * media message or an undecryptable entry. Other kinds give no preview.
 */
export interface MlsPreviewEntry {
  kind: string
  text?: string
  sticker?: { pack: string; sticker: string }
  media?: { kind: string; durationMs?: number; name?: string }
  caption?: string | null
}

/** The emoji of a sticker from the sticker catalogue, when the catalogue knows it. */
export type StickerEmoji = (ref: { pack: string; sticker: string }) => string | null | undefined

function joinParts(...parts: (string | null | undefined)[]): string {
  return parts.filter((part): part is string => !!part).join(' · ')
}

/** The preview text of an MLS chat's newest readable entry, or null when it gives none. */
export function mlsPreviewText(entry: MlsPreviewEntry | null | undefined, t: Translate, stickerEmoji?: StickerEmoji): string | null {
  if (!entry) return null
  switch (entry.kind) {
    case 'text':
      return typeof entry.text === 'string' ? isolate(entry.text) : null
    case 'sticker':
      return `${(entry.sticker && stickerEmoji?.(entry.sticker)) || '🖼'} ${t('sticker')}`
    case 'undecryptable':
      return t('cantDecrypt')
    case 'media': {
      if (!entry.media) return null
      const part =
        entry.media.kind === 'video' ? `🎬 ${fmtDuration(entry.media.durationMs ?? 0)}` : `📄 ${isolate(entry.media.name) || t('document')}`
      return joinParts(part, isolate(entry.caption))
    }
    default:
      return null
  }
}

export interface PreviewContext {
  t: Translate
  /** The signed-in user, who placed the calls whose log message they sent. */
  userId: string | null
  /** The chat's MLS preview text (`mlsPreviewText` of its entry), when there is one. */
  mlsPreview?: string | null
}

function attachmentPart(message: Message, t: Translate): string {
  const a = message.attachment
  if (!a) return ''
  switch (a.kind) {
    case 'voice':
      return `🎤 ${fmtDuration(a.durationMs ?? 0)}`
    case 'image':
      return `🖼 ${t('photo')}`
    case 'video':
      return `🎬 ${fmtDuration(a.durationMs ?? 0)}`
    default:
      return `📄 ${isolate(a.name) || t('document')}`
  }
}

/** The preview line of a last message; the first rule that applies wins. */
export function previewText(message: Message | null | undefined, ctx: PreviewContext): string {
  if (!message) return ''
  const { t } = ctx
  if (message.deletedAt) return `⊘ ${t('messageDeleted')}`
  const call = callLogText(message, message.senderId !== null && message.senderId === ctx.userId, t)
  if (call) return `${call.icon} ${call.text}`
  if ((message.kind as string) === 'e2e') return `🔒 ${t('secretChat')}`
  // Every MLS kind, commits included: the body of such a message is ciphertext, never text to show. A
  // commit (a group made, members or devices changed) is no message the chat shows as one: with nothing
  // readable before it (a new group) the line stays empty rather than promise an encrypted message.
  if (message.kind === 'mls_commit') return ctx.mlsPreview || ''
  if (MLS_KINDS.includes(message.kind)) return ctx.mlsPreview || t('e2eMessage')
  if (message.kind === 'sticker') {
    const emoji = message.meta?.emoji
    return `${(typeof emoji === 'string' && isolate(emoji)) || '🖼'} ${t('sticker')}`
  }
  return joinParts(attachmentPart(message, t), isolate(message.body))
}

/**
 * The text that search looks in: the title, a space and, for an MLS chat its MLS preview, for any
 * other chat its last message's body.
 */
export function searchText(chat: Pick<ChatSummary, 'title' | 'mls' | 'lastMessage'>, mlsPreview?: string | null): string {
  const tail = chat.mls ? (mlsPreview ?? '') : (chat.lastMessage?.body ?? '')
  return `${chat.title} ${tail}`
}
