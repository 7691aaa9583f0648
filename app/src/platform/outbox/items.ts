// The outbox's item, its client id, its back-off, and the form in which items are stored.
import type { Message, StickerRef } from '@/platform/api/contract/messages'
import type { MediaRef } from '@/platform/mls/payload'

export type OutboxFileKind = 'image' | 'video' | 'voice' | 'file'

export interface OutboxFile {
  uri: string
  name: string
  mime: string
  kind: OutboxFileKind
  /** The kind's details (duration, width, height, preview...). */
  extra: Record<string, unknown>
}

export interface OutboxItem {
  /** The item's identity and the message's client id on the server. */
  clientId: string
  chatId: string
  /** Ms since the epoch when the item was added. */
  createdAt: number
  body?: string
  sticker?: StickerRef
  file?: OutboxFile
  /** An already uploaded end-to-end-encrypted file to send again. */
  media?: MediaRef
  /** Whether the chat was an MLS chat when the item was made; absent when it was not listed. */
  mls?: boolean
  /** The forwarded message's origin, passed to the plain file send. */
  forwardOf?: string
  /** Failed tries so far. */
  tries: number
  /** Ms time before which the item is not tried (0: at once). */
  nextAt: number
  /** The error of a failure that is not retried; such an item waits for retry or drop. */
  failed?: string
  /**
   * True once an ordinary (authorised) post of the message was begun: it may be on the server, where
   * a sealed post could not be matched with it, so the message is never sent sealed again. Stored
   * before that post starts; absent in items stored before it existed (sealed allowed).
   */
  plainPostBegun?: true
}

/** What a caller gives to `add`: the counters and send marks are the outbox's own. */
export type NewOutboxItem = Omit<OutboxItem, 'createdAt' | 'tries' | 'nextAt' | 'failed' | 'plainPostBegun'> & { createdAt?: number }

/**
 * A send's outcome. `waiting` marks a refusal that was no try at all (the chat cannot take messages
 * yet): the item waits in its place without using up its tries.
 */
export type SendResult<T = Message> = { ok: true; value: T } | { ok: false; retry: boolean; error: string; waiting?: boolean }

/** The failure of an item whose file lived only in the memory of an earlier page. */
export const FILE_LOST = 'file_lost'

/** 1 s, 2 s, 4 s ... after each failed try, at most 60 s. */
export function backoffMs(tries: number): number {
  return Math.min(60000, 1000 * 2 ** Math.max(0, tries - 1))
}

/** A random fraction in [0, 1) from the crypto random source (53 bits). */
export function randomFraction(): number {
  const words = new Uint32Array(2)
  globalThis.crypto.getRandomValues(words)
  return ((words[0]! >>> 5) * 67108864 + (words[1]! >>> 6)) / 9007199254740992
}

/** The time in base 36, "-", then up to 8 base-36 digits of the random fraction. */
export function newClientId(now: number = Date.now(), random: number = randomFraction()): string {
  return `${now.toString(36)}-${random.toString(36).slice(2, 10)}`
}

/** Addresses whose data exist only in the memory of the page that made them. */
export function isMemoryOnly(uri: string | undefined): boolean {
  return typeof uri === 'string' && /^(blob|data):/i.test(uri)
}

/**
 * The stored form of an item: a "data:" address is cut down to its scheme, so that file data are never
 * written to storage (the item is stored, and after a reload it shows as lost instead of vanishing).
 */
export function storedForm(item: OutboxItem): OutboxItem {
  if (!item.file || !/^data:/i.test(item.file.uri)) return item
  return { ...item, file: { ...item.file, uri: 'data:' } }
}

function isItem(value: unknown): value is OutboxItem {
  if (typeof value !== 'object' || value === null) return false
  const v = value as Record<string, unknown>
  return typeof v.clientId === 'string' && v.clientId !== '' && typeof v.chatId === 'string' && v.chatId !== ''
}

/**
 * Items read back from storage: unreadable entries are left out, counters repaired, and an item whose
 * file lived only in memory becomes failed with "file_lost" (its data went with the page that held it).
 */
export function restoredItems(stored: unknown): OutboxItem[] {
  if (!Array.isArray(stored)) return []
  const seen = new Set<string>()
  const out: OutboxItem[] = []
  for (const value of stored) {
    if (!isItem(value) || seen.has(value.clientId)) continue
    seen.add(value.clientId)
    const item: OutboxItem = {
      ...value,
      createdAt: Number.isFinite(value.createdAt) ? value.createdAt : 0,
      tries: Number.isSafeInteger(value.tries) && value.tries >= 0 ? value.tries : 0,
      nextAt: Number.isFinite(value.nextAt) ? value.nextAt : 0,
    }
    if (item.plainPostBegun !== true) delete item.plainPostBegun
    if (item.file && isMemoryOnly(item.file.uri) && item.failed === undefined) item.failed = FILE_LOST
    out.push(item)
  }
  return out
}

/**
 * The client ids whose upload records are worth keeping: every item but those whose file is lost, so
 * that the server uploads of lost files are aborted when the records are trimmed.
 */
export function uploadKeysToKeep(items: readonly OutboxItem[]): string[] {
  return items.filter((item) => item.failed !== FILE_LOST).map((item) => item.clientId)
}
