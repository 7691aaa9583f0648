// The user's queue of messages to send. Items are kept on disk, sent one at a time oldest first, and a
// failure that may pass is retried with back-off; each chat keeps its own order, so a chat whose head
// item keeps failing holds back only that chat's later messages.
import type { JsonStore } from '@/lib/local-store'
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
  sender: (item: OutboxItem) => Promise<SendResult<T>>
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
  private running = false
  private current: Promise<void> = Promise.resolve()
  private saving: Promise<void> = Promise.resolve()
  private readonly now: () => number
  private readonly maxTries: number
  /** Refusals in a row that were no try, by client id: they space the item's next look (memory only). */
  private readonly waits = new Map<string, number>()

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
    const known = new Set(loaded.map((i) => i.clientId))
    const added = this.items.filter((i) => !known.has(i.clientId))
    this.items = [...loaded, ...added]
    if (added.length) this.store()
    else this.notify()
  }

  list(): readonly OutboxItem[] {
    return this.items
  }

  subscribe(listener: OutboxListener): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  add(item: NewOutboxItem): Promise<void> {
    const full: OutboxItem = { createdAt: this.now(), ...item, tries: 0, nextAt: 0 }
    delete full.failed
    this.items = [...this.items.filter((i) => i.clientId !== full.clientId), full]
    this.store()
    return this.flush()
  }

  /** Makes a failed item due again; refused (false) for an item whose file is lost. */
  retry(clientId: string): boolean {
    const item = this.find(clientId)
    if (!item || item.failed === FILE_LOST) return false
    const { failed: _failed, ...rest } = item
    this.replace({ ...rest, tries: 0, nextAt: 0 })
    this.store()
    void this.flush()
    return true
  }

  drop(clientId: string): boolean {
    if (!this.find(clientId)) return false
    this.waits.delete(clientId)
    this.items = this.items.filter((i) => i.clientId !== clientId)
    this.store()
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
    if (changed) this.store()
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
    if (count) this.store()
    return count
  }

  /** The earliest time at which some chat's first waiting item is due, or null. */
  nextDue(): number | null {
    let due: number | null = null
    for (const item of this.heads()) due = due === null ? item.nextAt : Math.min(due, item.nextAt)
    return due
  }

  /** Sends due items; while a flush runs, answers the running one (which picks up new items). */
  flush(): Promise<void> {
    if (this.running) return this.current
    this.running = true
    this.current = this.run()
    return this.current
  }

  private async run(): Promise<void> {
    try {
      for (;;) {
        const now = this.now()
        const item = this.heads().find((i) => i.nextAt <= now)
        if (!item) return
        const result = await this.send(item)
        this.settle(item, result)
      }
    } finally {
      this.running = false
    }
  }

  private async send(item: OutboxItem): Promise<SendResult<T>> {
    try {
      return await this.options.sender(item)
    } catch (err) {
      return { ok: false, retry: true, error: messageOf(err) }
    }
  }

  /** Applies a send's outcome to the item as it stands now: a dropped item stays dropped. */
  private settle(sent: OutboxItem, result: SendResult<T>): void {
    const item = this.find(sent.clientId)
    if (result.ok || !result.waiting) this.waits.delete(sent.clientId)
    if (result.ok) {
      if (item) {
        this.items = this.items.filter((i) => i !== item)
        this.store()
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
      this.store()
      return
    }
    const tries = item.tries + 1
    if (result.retry && tries < this.maxTries) {
      this.replace({ ...item, tries, nextAt: this.now() + backoffMs(tries) })
    } else {
      this.replace({ ...item, tries, failed: result.error })
    }
    this.store()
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

  /** Tells the listeners, then writes a snapshot after the previous write (a failing write is ignored). */
  private store(): void {
    this.notify()
    const snapshot = this.items.map(storedForm)
    this.saving = this.saving.then(() => this.options.store.save(snapshot)).catch(() => {})
  }

  /** Resolves once every write asked for so far has ended. */
  settled(): Promise<void> {
    return this.saving
  }
}
