// The user's queue of messages to send. Items are kept on disk, and a failure that may pass is retried
// with back-off. Each chat's items go one at a time, oldest first, and the chats go side by side: a
// chat whose head item keeps failing, or whose send hangs until its time-out, holds back only that
// chat's later messages, whichever road (plain or encrypted) each chat takes.
//
// An added item counts as accepted only once it is stored: `add` settles when the store's write has
// ended, and a failing write takes the item back out and rejects, so that the caller keeps the text.
// Until then the item is not sent, so a message never leaves that the user was told was not taken.
import type { JsonStore } from '@/shared/lib/local-store'
import type { SendRoute } from '@/platform/mls/types'
import { FILE_LOST, backoffMs, restoredItems, storedForm, type NewOutboxItem, type OutboxItem, type SendResult } from './items'

/**
 * Retryable failures in a row after which an item is marked failed with its last error (the user can
 * still retry or drop it). With the back-off that is about 15 minutes of failing tries; `retry` starts
 * the count again. Refusals that were no try (`waiting`: the chat cannot take messages yet) and sends
 * cut short by a restart never count, so restarts alone never use up an item's tries.
 */
export const MAX_TRIES = 20

/** Why an item whose chat is no longer in the user's chat list fails. */
export const CHAT_GONE = 'not_ready'

export type OutboxListener = (items: readonly OutboxItem[]) => void

export interface OutboxOptions<T> {
  store: JsonStore<OutboxItem[]>
  /**
   * Sends one item. The route tells whether the item may still go sealed, and must be awaited before
   * an ordinary post of it begins (it stores that the item may go sealed no more).
   */
  sender: (item: OutboxItem, route: SendRoute) => Promise<SendResult<T>>
  onSent?: (item: OutboxItem, value: T) => void
  now?: () => number
  maxTries?: number
}

function messageOf(err: unknown): string {
  if (err instanceof Error && err.message) return err.message
  return typeof err === 'string' && err ? err : 'network'
}

export class Outbox<T = unknown> {
  private items: OutboxItem[] = []
  private readonly listeners = new Set<OutboxListener>()
  /** The send in flight of each chat, by chat id: at most one per chat. */
  private readonly inflight = new Map<string, Promise<void>>()
  /** Added items whose first write has not ended yet: they are not sent before it has. */
  private readonly unsaved = new Set<string>()
  private saving: Promise<void> = Promise.resolve()
  /** Count of changes so far, and the change that the last successful write covered. */
  private changes = 0
  private savedChange = 0
  private readonly now: () => number
  private readonly maxTries: number
  /** Refusals in a row that were no try, by client id: they space the item's next look (memory only). */
  private readonly waits = new Map<string, number>()
  /** Client ids whose `plainPostBegun` mark a write has stored. */
  private readonly plainStored = new Set<string>()

  constructor(private readonly options: OutboxOptions<T>) {
    this.now = options.now ?? Date.now
    this.maxTries = options.maxTries ?? MAX_TRIES
  }

  /** Loads the stored items (a failing load gives none); items added meanwhile stay behind them. */
  async init(): Promise<void> {
    let stored: unknown
    try {
      stored = await this.options.store.load()
    } catch {
      stored = null
    }
    const loaded = restoredItems(stored)
    for (const item of loaded) if (item.plainPostBegun) this.plainStored.add(item.clientId)
    const known = new Set(loaded.map((i) => i.clientId))
    const added = this.items.filter((i) => !known.has(i.clientId))
    this.items = [...loaded, ...added]
    if (added.length) this.save()
    else this.notify()
  }

  list(): readonly OutboxItem[] {
    return this.items
  }

  subscribe(listener: OutboxListener): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  /**
   * Appends an item and stores the list. Settles once the write has ended; when it fails the item is
   * taken back out and the error is thrown, and the item was never sent. Sending starts after the write.
   */
  async add(item: NewOutboxItem): Promise<void> {
    const full: OutboxItem = { createdAt: this.now(), ...item, tries: 0, nextAt: 0 }
    delete full.failed
    delete full.plainPostBegun
    // The same client id added again keeps the mark of the item it replaces: that post may be stored.
    if (this.find(full.clientId)?.plainPostBegun) full.plainPostBegun = true
    this.items = [...this.items.filter((i) => i.clientId !== full.clientId), full]
    this.unsaved.add(full.clientId)
    try {
      await this.store()
    } catch (err) {
      this.items = this.items.filter((i) => i !== full)
      void this.store().catch(() => {})
      throw err instanceof Error ? err : new Error(messageOf(err))
    } finally {
      this.unsaved.delete(full.clientId)
    }
    void this.flush()
  }

  /** Makes a failed item due again; refused (false) for an item whose file is lost. */
  retry(clientId: string): boolean {
    const item = this.find(clientId)
    if (!item || item.failed === FILE_LOST) return false
    const { failed: _failed, ...rest } = item
    this.replace({ ...rest, tries: 0, nextAt: 0 })
    this.save()
    void this.flush()
    return true
  }

  drop(clientId: string): boolean {
    if (!this.find(clientId)) return false
    this.waits.delete(clientId)
    this.plainStored.delete(clientId)
    this.items = this.items.filter((i) => i.clientId !== clientId)
    this.save()
    return true
  }

  /** Makes every waiting item due at once (the connection came back). */
  wake(): Promise<void> {
    let changed = false
    this.items = this.items.map((i) => {
      if (i.failed !== undefined || i.nextAt === 0) return i
      changed = true
      return { ...i, nextAt: 0 }
    })
    if (changed) this.save()
    return this.flush()
  }

  /**
   * After a successful chat-list refresh: items of chats that the list no longer holds can never be
   * sent, so they fail with "not_ready" instead of holding their chat's queue. Answers how many.
   */
  chatsListed(chatIds: Iterable<string>): number {
    const listed = new Set(chatIds)
    let count = 0
    this.items = this.items.map((i) => {
      if (i.failed !== undefined || listed.has(i.chatId)) return i
      count++
      return { ...i, failed: CHAT_GONE }
    })
    if (count) this.save()
    return count
  }

  /** The earliest time at which some chat's first waiting item is due, or null. */
  nextDue(): number | null {
    let due: number | null = null
    for (const item of this.heads()) due = due === null ? item.nextAt : Math.min(due, item.nextAt)
    return due
  }

  /**
   * Starts the send of every chat whose first waiting item is due and that has no send in flight.
   * Answers a promise that settles once no send is in flight any more (sends that end start their
   * chat's next due item, and those are waited for too).
   */
  flush(): Promise<void> {
    this.pump()
    return this.idle()
  }

  private pump(): void {
    const now = this.now()
    for (const item of this.heads()) {
      if (this.inflight.has(item.chatId) || this.unsaved.has(item.clientId) || item.nextAt > now) continue
      const chatId = item.chatId
      const task = this.send(item)
        .then((result) => this.settle(item, result))
        .finally(() => {
          this.inflight.delete(chatId)
          this.pump()
        })
      this.inflight.set(chatId, task)
    }
  }

  /** The chats that have a send in flight. */
  sendingChats(): string[] {
    return [...this.inflight.keys()]
  }

  private async idle(): Promise<void> {
    while (this.inflight.size > 0) await Promise.all([...this.inflight.values()])
  }

  private async send(item: OutboxItem): Promise<SendResult<T>> {
    const route: SendRoute = {
      sealed: item.plainPostBegun !== true,
      plainPostBegins: () => this.markPlainPost(item.clientId),
    }
    try {
      return await this.options.sender(item, route)
    } catch (err) {
      return { ok: false, retry: true, error: messageOf(err) }
    }
  }

  /**
   * Marks that an ordinary post of the item begins, and settles once the mark is stored, so that no
   * later send (also after a restart) posts the item sealed. Rejects when the write fails: the post
   * must then not start. An item dropped meanwhile has nothing to mark.
   */
  private async markPlainPost(clientId: string): Promise<void> {
    const item = this.find(clientId)
    if (!item) return
    if (item.plainPostBegun && this.plainStored.has(clientId)) return
    if (!item.plainPostBegun) this.replace({ ...item, plainPostBegun: true })
    await this.store()
    this.plainStored.add(clientId)
  }

  /** Applies a send's outcome to the item as it stands now: a dropped item stays dropped. */
  private settle(sent: OutboxItem, result: SendResult<T>): void {
    const item = this.find(sent.clientId)
    if (result.ok || !result.waiting) this.waits.delete(sent.clientId)
    if (result.ok) {
      this.plainStored.delete(sent.clientId)
      if (item) {
        this.items = this.items.filter((i) => i !== item)
        this.save()
      }
      try {
        this.options.onSent?.(sent, result.value)
      } catch {
        // the message is on the server; a failing follow-up must not stop the queue
      }
      return
    }
    if (!item || item.failed !== undefined) return
    if (result.retry && result.waiting) {
      // Not a try: the item keeps its place and its count, and looks again after a growing wait.
      const waits = (this.waits.get(item.clientId) ?? 0) + 1
      this.waits.set(item.clientId, waits)
      this.replace({ ...item, nextAt: this.now() + backoffMs(waits) })
      this.save()
      return
    }
    const tries = item.tries + 1
    if (result.retry && tries < this.maxTries) {
      this.replace({ ...item, tries, nextAt: this.now() + backoffMs(tries) })
    } else {
      this.replace({ ...item, tries, failed: result.error })
    }
    this.save()
  }

  /** The first item of every chat that has not failed, in list order. */
  private heads(): OutboxItem[] {
    const seen = new Set<string>()
    const out: OutboxItem[] = []
    for (const item of this.items) {
      if (item.failed !== undefined || seen.has(item.chatId)) continue
      seen.add(item.chatId)
      out.push(item)
    }
    return out
  }

  private find(clientId: string): OutboxItem | undefined {
    return this.items.find((i) => i.clientId === clientId)
  }

  private replace(item: OutboxItem): void {
    this.items = this.items.map((i) => (i.clientId === item.clientId ? item : i))
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(this.items)
      } catch {
        // a listener's failure is its own
      }
    }
  }

  /** A change whose write may fail: the items stay in memory all the same. */
  private save(): void {
    void this.store().catch(() => {})
  }

  /**
   * Tells the listeners, then writes the list after the previous write. Writes coalesce: one that
   * starts after later changes writes the list as it is then, which covers them too. Settles when a
   * write covering this change has ended; rejects when that write failed.
   */
  private store(): Promise<void> {
    this.notify()
    const change = ++this.changes
    const write = this.saving.then(async () => {
      if (this.savedChange >= change) return
      const covers = this.changes
      await this.options.store.save(this.items.map(storedForm))
      this.savedChange = Math.max(this.savedChange, covers)
    })
    this.saving = write.catch(() => {})
    return write
  }

  /** Resolves once every write asked for so far has ended. */
  settled(): Promise<void> {
    return this.saving
  }
}
