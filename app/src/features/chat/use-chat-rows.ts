// The rows of one open chat: the MLS history mapped to rows (or the cached server messages of a
// plain chat, as locks for a legacy secret chat), then the outbox's items of the chat, and the same
// list newest first with day lines for drawing.
import { useMemo } from 'react'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { MediaRef } from '@/platform/mls/payload'
import type { OutboxItem } from '@/platform/outbox/items'
import type { ChatShown } from '@/state/views'
import type { Translate } from '@/platform/ui'
import { isLegacySecret } from './actions'
import {
  assembleRows,
  isImportedRow,
  legacySecretRow,
  mlsRows,
  sharedMessageRow,
  withDaySeparators,
  type ChatEntry,
  type ChatItem,
  type DayRow,
  type ImportedLineLike,
  type ListRow,
} from './rows'

export type DrawnRow = ListRow | DayRow

export interface ChatRows {
  /** Oldest first: imported lines, the chat's rows, then its outbox items. */
  rows: ListRow[]
  /** Newest first, with day lines: the list is drawn bottom up. */
  shown: DrawnRow[]
  /** The rows that are messages of the chat (no imported lines). */
  chatRows: ChatItem[]
  /** The kept media reference of each MLS media row, by row id. */
  media: ReadonlyMap<string, MediaRef>
}

const NO_MEDIA: ReadonlyMap<string, MediaRef> = new Map()
const NO_ENTRIES: readonly ChatEntry[] = []

export function useChatRows(input: {
  chat: ChatSummary
  /** What the chat shows, from the app state's store: an MLS chat's display entries, else its server messages. */
  content: ChatShown
  outbox: readonly OutboxItem[]
  memberNames: ReadonlyMap<string, string>
  userId: string
  t: Translate
  lang: string
  /** The lines imported from another messenger's export, shown above the chat's own. */
  imported?: { lines: readonly ImportedLineLike[]; hasEarlier: boolean } | null
}): ChatRows {
  const { chat, content, outbox, memberNames, userId, t, lang, imported = null } = input
  const entries = content.mls ? content.entries : undefined
  const serverMessages = content.mls ? undefined : content.messages
  const mlsPart = useMemo(() => {
    if (!chat.mls) return null
    return mlsRows((entries ?? NO_ENTRIES) as ChatEntry[], {
      t,
      lang,
      userId,
      chatId: chat.id,
      chatKind: chat.kind,
      chatTitle: chat.title,
      memberName: (id) => memberNames.get(id),
    })
  }, [chat.mls, entries, t, lang, userId, chat.id, chat.kind, chat.title, memberNames])
  // A legacy secret chat (also while its move to MLS runs, or after it failed) shows a lock for each
  // encrypted message: the desktop has no codec for them.
  const legacy = isLegacySecret(chat)
  const baseRows = useMemo(
    () => (mlsPart ? mlsPart.rows : (serverMessages ?? []).map(legacy ? legacySecretRow : sharedMessageRow)),
    [mlsPart, serverMessages, legacy],
  )
  const rows = useMemo(
    () => assembleRows({ imported, chatKind: chat.kind, rows: baseRows, outbox: outbox as OutboxItem[], chatId: chat.id, userId }),
    [imported, baseRows, outbox, chat.kind, chat.id, userId],
  )
  const shown = useMemo(() => withDaySeparators(rows).reverse() as DrawnRow[], [rows])
  const chatRows = useMemo(() => rows.filter((r): r is ChatItem => !isImportedRow(r)), [rows])
  return { rows, shown, chatRows, media: mlsPart?.media ?? NO_MEDIA }
}
