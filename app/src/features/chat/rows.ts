// The rows of a conversation: imported lines first, then the chat's own rows (server messages, or the
// MLS history mapped to rows), then the outbox items that the server has not answered yet.
import type { ChatKind, ChatSummary } from '@/platform/api/contract/chats'
import { MLS_KINDS, type Message, type MessageAttachment, type MessageKind } from '@/platform/api/contract/messages'
import type { ChatEntry } from '@/platform/mls/chat-engine'
import type { MediaRef } from '@/platform/mls/payload'
import type { OutboxItem } from '@/platform/outbox/items'
import type { StringKey } from '@/shared/texts/keys'
import type { Vars } from '@/shared/texts/lookup'
import { tickFor, type TickState } from '@/platform/ui/tables'
import { isolate } from '@/shared/texts/bidi'

export { tickFor, type TickState }

export type LocalState = 'waiting' | 'failed'

/** One row of the message list, in the shape of a server message. */
export interface ChatItem {
  id: string
  chatId: string
  seq: number
  senderId: string | null
  senderName: string
  body: string | null
  attachment: MessageAttachment | null
  clientId: string | null
  createdAt: string
  kind: MessageKind | 'mls_notice'
  meta: Record<string, unknown> | null
  forwards: number
  editedAt: string | null
  deletedAt: string | null
  /** Outbox rows only. */
  local?: LocalState
  /** The error of a failed outbox row. */
  failedWhy?: string
}

export type { ChatEntry }

export type ChatEntryKind = ChatEntry['kind']

/** What mapping entries needs to know about the chat and the reader. */
export interface EntryContext {
  /** The reader's text lookup, with {app} filled. */
  t: (key: StringKey, vars?: Vars) => string
  lang: string
  userId: string
  chatId: string
  chatKind: ChatKind
  chatTitle: string
  /** Display name (or phone) of a chat member, or nothing when unknown. */
  memberName: (userId: string) => string | null | undefined
}

export const LOCAL_SEQ_BASE = Number.MAX_SAFE_INTEGER - 1000

/** "you" for the reader, else the member's name, else "someone". */
export function nameOf(ctx: EntryContext, userId: string | null | undefined): string {
  if (userId && userId === ctx.userId) return ctx.t('you')
  const name = userId ? isolate(ctx.memberName(userId)) : ''
  return name || ctx.t('someone')
}

/** Names joined with ", " in English and with the Arabic comma in the other languages. */
export function joinNames(lang: string, names: readonly string[]): string {
  return names.join(lang === 'en' ? ', ' : '، ')
}

function warningOf(ctx: EntryContext, entry: ChatEntry): string | null {
  if (entry.certified !== false) return null
  return ctx.t(entry.uncertifiedSealed ? 'sealedUncertified' : 'senderUnverified')
}

/** The text of an entry; "" for a sticker. */
export function entryText(entry: ChatEntry, ctx: EntryContext): string {
  const group = ctx.chatKind !== 'direct'
  const names = (ids: readonly string[]) =>
    joinNames(
      ctx.lang,
      ids.map((id) => nameOf(ctx, id)),
    )
  switch (entry.kind) {
    case 'text': {
      const warning = warningOf(ctx, entry)
      return warning ? `${warning}\n${entry.text}` : entry.text
    }
    case 'media': {
      const caption = entry.caption ?? ''
      const warning = warningOf(ctx, entry)
      return warning ? `${warning}\n${caption}`.trimEnd() : caption
    }
    case 'sticker':
      return ''
    case 'undecryptable':
      return ctx.t('cantDecrypt')
    case 'unsupported':
      return ctx.t('mlsUnsupported')
    case 'devices_added':
      return entry.userIds.includes(ctx.userId) ? ctx.t('mlsMyDeviceAdded') : ctx.t('mlsDevicesAdded', { name: ctx.chatTitle })
    case 'devices_removed':
      return entry.userIds.includes(ctx.userId) ? ctx.t('mlsMyDeviceRemoved') : ctx.t('mlsDevicesRemoved', { name: ctx.chatTitle })
    case 'removed':
      return ctx.t(group ? 'mlsNotInGroup' : 'mlsDeviceRemoved')
    case 'migrated':
      return ctx.t('mlsMigrated')
    case 'members_added':
      return ctx.t('mlsMembersAdded', { name: nameOf(ctx, entry.senderId), names: names(entry.userIds) })
    case 'members_removed':
      return ctx.t('mlsMembersRemoved', { name: nameOf(ctx, entry.senderId), names: names(entry.userIds) })
    case 'member_left':
      return ctx.t('mlsMemberLeft', { name: nameOf(ctx, entry.senderId) })
    case 'role_changed':
      return ctx.t(entry.role === 'admin' ? 'mlsMadeAdmin' : 'mlsMadeMember', {
        name: nameOf(ctx, entry.senderId),
        target: nameOf(ctx, entry.userId),
      })
    case 'unverified_change':
      return ctx.t('mlsUnverifiedChange')
  }
}

function isoOf(ms: number): string {
  const d = new Date(ms)
  return Number.isFinite(d.getTime()) ? d.toISOString() : new Date(0).toISOString()
}

export function attachmentOfMedia(media: MediaRef): MessageAttachment {
  return {
    fileId: media.fileId,
    kind: media.kind,
    mime: media.mime,
    size: media.size,
    name: media.name ?? '',
    expired: false,
    durationMs: media.durationMs ?? null,
    width: media.width ?? null,
    height: media.height ?? null,
    preview: media.preview ?? null,
  }
}

/**
 * A row for an entry; null for device changes in a group, which are not listed, and for the move to
 * end-to-end encryption of a chat that had no message before it: its line says that earlier messages
 * stay on the servers, which holds only where the chat's first message came before the move.
 */
export function entryToRow(entry: ChatEntry, ctx: EntryContext): ChatItem | null {
  if (ctx.chatKind !== 'direct' && (entry.kind === 'devices_added' || entry.kind === 'devices_removed')) return null
  if (entry.kind === 'migrated' && entry.seq <= 1) return null
  const kind: ChatItem['kind'] =
    entry.kind === 'sticker'
      ? 'sticker'
      : entry.kind === 'text' || entry.kind === 'media' || entry.kind === 'undecryptable' || entry.kind === 'unsupported'
        ? 'text'
        : 'mls_notice'
  const text = entryText(entry, ctx)
  let body: string | null = text
  let attachment: MessageAttachment | null = null
  let meta: Record<string, unknown> | null = null
  if (entry.kind === 'sticker') {
    body = null
    const warning = warningOf(ctx, entry)
    meta = { pack: entry.sticker.pack, sticker: entry.sticker.sticker, ...(warning ? { unverified: warning } : {}) }
  } else if (entry.kind === 'media') {
    if (text === '') body = null
    attachment = attachmentOfMedia(entry.media)
  }
  const senderId = entry.senderId ?? ''
  return {
    id: `mls-${entry.seq}`,
    chatId: ctx.chatId,
    seq: entry.seq,
    senderId,
    senderName: senderId ? nameOf(ctx, senderId) : '',
    body,
    attachment,
    clientId: null,
    createdAt: isoOf(entry.sentAt),
    kind,
    meta,
    forwards: 0,
    editedAt: null,
    deletedAt: null,
  }
}

/**
 * The rows of an MLS chat, sorted by sequence number, and the full media reference of each media row
 * (kept under the row id for forwarding and sealed display).
 */
export function mlsRows(entries: readonly ChatEntry[], ctx: EntryContext): { rows: ChatItem[]; media: Map<string, MediaRef> } {
  const rows: ChatItem[] = []
  const media = new Map<string, MediaRef>()
  for (const entry of entries) {
    const row = entryToRow(entry, ctx)
    if (!row) continue
    rows.push(row)
    if (entry.kind === 'media') media.set(row.id, entry.media)
  }
  rows.sort((a, b) => a.seq - b.seq)
  return { rows, media }
}

/** A server message as a row. */
export function messageRow(m: Message): ChatItem {
  return {
    id: m.id,
    chatId: m.chatId,
    seq: m.seq,
    senderId: m.senderId,
    senderName: m.senderName,
    body: m.body,
    attachment: m.attachment ?? null,
    clientId: m.clientId,
    createdAt: m.createdAt,
    kind: m.kind,
    meta: m.meta,
    forwards: m.forwards,
    editedAt: m.editedAt,
    deletedAt: m.deletedAt,
  }
}

const rowOfMessage = new WeakMap<Message, ChatItem>()

/**
 * `messageRow` made once per message object: the store replaces a message object when it changes, so
 * an opening or a new message maps only the messages not met before, and unchanged rows keep their
 * identity (their drawn rows are not drawn again).
 */
export function sharedMessageRow(m: Message): ChatItem {
  let row = rowOfMessage.get(m)
  if (!row) {
    row = messageRow(m)
    rowOfMessage.set(m, row)
  }
  return row
}

/** What an encrypted message of a legacy secret chat shows: its ciphertext cannot be read here. */
export const LOCKED_BODY = '🔒 …'

const lockedOfMessage = new WeakMap<Message, ChatItem>()

/** Whether a server message carries ciphertext in its body (legacy secret or MLS). */
export const isEncryptedKind = (kind: string): boolean => kind === 'e2e' || MLS_KINDS.includes(kind as MessageKind)

/**
 * A message of a legacy secret chat as a row: an encrypted one shows "🔒 …" in place of its ciphertext
 * (and carries no attachment or meta to act on); any other keeps its shared row.
 */
export function legacySecretRow(m: Message): ChatItem {
  if (!isEncryptedKind(m.kind)) return sharedMessageRow(m)
  let row = lockedOfMessage.get(m)
  if (!row) {
    row = { ...messageRow(m), body: LOCKED_BODY, attachment: null, meta: null }
    lockedOfMessage.set(m, row)
  }
  return row
}

/**
 * Rows for the chat's outbox items whose client id is not already among `rows`, in queue order, after
 * every real row.
 */
export function outboxRows(
  items: readonly OutboxItem[],
  rows: readonly Pick<ChatItem, 'clientId'>[],
  chatId: string,
  userId: string,
): ChatItem[] {
  // Most openings have nothing waiting in this chat: the rows are not scanned then.
  if (!items.some((item) => item.chatId === chatId)) return []
  const known = new Set<string>()
  for (const r of rows) if (r.clientId) known.add(r.clientId)
  const out: ChatItem[] = []
  for (const item of items) {
    if (item.chatId !== chatId || known.has(item.clientId)) continue
    known.add(item.clientId)
    let attachment: MessageAttachment | null = null
    if (item.file) {
      attachment = { fileId: '', kind: item.file.kind, mime: item.file.mime, size: 0, name: item.file.name, expired: false }
    } else if (item.media) {
      attachment = attachmentOfMedia(item.media)
    }
    const sticker = item.sticker
    out.push({
      id: `local-${item.clientId}`,
      chatId,
      seq: LOCAL_SEQ_BASE + out.length,
      senderId: userId,
      senderName: '',
      body: item.body ?? null,
      attachment,
      clientId: item.clientId,
      createdAt: isoOf(item.createdAt),
      kind: sticker ? 'sticker' : 'text',
      meta: sticker ? { pack: sticker.pack, sticker: sticker.sticker } : null,
      forwards: 0,
      editedAt: null,
      deletedAt: null,
      local: item.failed !== undefined ? 'failed' : 'waiting',
      ...(item.failed !== undefined ? { failedWhy: item.failed } : {}),
    })
  }
  return out
}

/** The imported block's rows. */
export type ImportedRow<L> =
  | { id: 'wa-divider'; imported: 'divider'; count: number }
  | { id: 'wa-earlier'; imported: 'earlier' }
  | { id: `wa-${number}`; imported: 'line'; line: L; showSender: boolean }
  | { id: 'wa-end'; imported: 'end' }

export interface ImportedLineLike {
  seq: number
  sender?: string | null
}

/**
 * The rows of imported lines: divider with the count, "earlier" when there are earlier lines, one per
 * line, then the end. Sender names show unless the chat is direct with at most two distinct senders.
 */
export function importedRows<L extends ImportedLineLike>(lines: readonly L[], hasEarlier: boolean, chatKind: ChatKind): ImportedRow<L>[] {
  if (lines.length === 0) return []
  const senders = new Set<string>()
  for (const l of lines) if (l.sender) senders.add(l.sender)
  const showSender = !(chatKind === 'direct' && senders.size <= 2)
  return [
    { id: 'wa-divider', imported: 'divider', count: lines.length },
    ...(hasEarlier ? [{ id: 'wa-earlier' as const, imported: 'earlier' as const }] : []),
    ...lines.map((line) => ({ id: `wa-${line.seq}` as const, imported: 'line' as const, line, showSender })),
    { id: 'wa-end', imported: 'end' },
  ]
}

export type ListRow<L = unknown> = ChatItem | ImportedRow<L>

export const isImportedRow = <L>(row: ListRow<L>): row is ImportedRow<L> => 'imported' in row

/** The whole list, in order: imported lines, the chat's rows, then the waiting and failed outbox rows. */
export function assembleRows<L extends ImportedLineLike>(input: {
  imported?: { lines: readonly L[]; hasEarlier: boolean } | null
  chatKind: ChatKind
  rows: readonly ChatItem[]
  outbox: readonly OutboxItem[]
  chatId: string
  userId: string
}): ListRow<L>[] {
  const imported = input.imported ? importedRows(input.imported.lines, input.imported.hasEarlier, input.chatKind) : []
  return [...imported, ...input.rows, ...outboxRows(input.outbox, input.rows, input.chatId, input.userId)]
}

// ---- ticks and days ----

/** The tick of a row: only the reader's own rows that the server holds, never in channels. */
export function rowTick(
  row: Pick<ChatItem, 'senderId' | 'seq' | 'local'>,
  chat: Pick<ChatSummary, 'kind' | 'peerDeliveredSeq' | 'peerReadSeq'>,
  userId: string,
): TickState | null {
  if (chat.kind === 'channel' || row.local || row.senderId !== userId) return null
  return tickFor(row.seq, chat.peerDeliveredSeq ?? 0, chat.peerReadSeq ?? 0)
}

/** "YYYY-MM-DD" of a time in the page's local zone, or null when it is not a time. */
export function localDay(iso: string): string | null {
  const d = new Date(iso)
  if (!Number.isFinite(d.getTime())) return null
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

/**
 * `localDay` for rows in time order: the local calendar is consulted once per day met, not per row
 * (a chat of 10,000 messages spans a few hundred days at most).
 */
export function localDayCached(): (iso: string) => string | null {
  let from = 0
  let until = -1
  let day: string | null = null
  return (iso) => {
    const ms = Date.parse(iso)
    if (!Number.isFinite(ms)) return null
    if (ms >= from && ms < until) return day
    const d = new Date(ms)
    from = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime()
    until = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime()
    day = localDay(iso)
    return day
  }
}

export interface DayRow {
  id: `day-${string}`
  day: string
}

/**
 * Puts a day row before the first chat row of each local day. Imported rows keep their own dates and
 * get none; a row without a readable time stays in the day before it.
 */
export function withDaySeparators<R extends ListRow<unknown>>(
  rows: readonly R[],
  dayOf: (iso: string) => string | null = localDayCached(),
): (R | DayRow)[] {
  const out: (R | DayRow)[] = []
  const used = new Set<string>()
  let current: string | null = null
  for (const row of rows) {
    if (!isImportedRow(row)) {
      const day = dayOf((row as ChatItem).createdAt)
      if (day !== null && day !== current) {
        current = day
        // A day can come back (an old outbox item after today's rows): its row id stays unique.
        let id = `day-${day}`
        for (let n = 2; used.has(id); n++) id = `day-${day}-${n}`
        used.add(id)
        out.push({ id: id as DayRow['id'], day })
      }
    }
    out.push(row)
  }
  return out
}
