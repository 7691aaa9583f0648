// The MLS chat engine of a session: started when the session starts, retried after 5, 15 and then
// every 60 s while online (at once when the connection comes back after a failure), released when a
// new start begins or the session ends, wiped at sign-out; and what screens read of it: the engine,
// its state, a counter raised on every change, and each chat's newest displayable entry.
import { MLS_RETRY_DELAYS_MS, PREVIEW_ENTRIES, PREVIEW_KINDS } from './constants'
import type { ChatEngine, EngineChangeLike } from './engine-and-uploads'
import type { Session, StateRoot } from './session-and-deps'
import type { MlsUnreadable, MlsView } from './views'
import { Slice } from '@/shared/lib/slice'

/** The reason an MLS start failed because the device's database cannot be read, if it did. */
function unreadableOf(err: unknown): MlsUnreadable | null {
  const reason = typeof err === 'object' && err !== null ? (err as { unreadable?: unknown }).unreadable : undefined
  return reason === 'key' || reason === 'damaged' ? reason : null
}

export class MlsLifecycle<E extends ChatEngine = ChatEngine> {
  readonly slice = new Slice<MlsView<E>>({
    mls: null,
    mlsState: 'off',
    mlsUnreadable: null,
    mlsVersion: 0,
    mlsPreview: {},
    importedHistory: null,
  })

  constructor(private readonly root: StateRoot<E>) {}

  /** Nothing of a session's engine on show (the change counter keeps counting). */
  reset(): void {
    this.slice.set({ mls: null, mlsState: 'off', mlsUnreadable: null, mlsPreview: {}, importedHistory: null })
  }

  /** `newDevice`: the user chose to replace a device whose database could not be read. */
  async start(s: Session<E>, newDevice = false): Promise<void> {
    const { root } = this
    if (!root.live(s.gen)) {
      this.slice.set({ mlsState: 'off' })
      return
    }
    const run = ++s.mlsRun
    this.release(s)
    this.slice.set({ mlsState: 'starting', mlsUnreadable: null })
    s.mlsFailed = false
    let started: Awaited<ReturnType<typeof root.deps.startMls>>
    try {
      started = await root.deps.startMls(root.deps.api, s.userId, root.outboxes.hooks(s), newDevice ? { newDevice } : undefined)
    } catch (err) {
      if (!root.live(s.gen) || run !== s.mlsRun) return
      const unreadable = unreadableOf(err)
      if (unreadable) {
        // No retry cures it and no new device comes without the user's word: MLS stays off, the plain
        // chats go on, and the screens tell the user.
        this.root.cancelTimer(s, s.mlsTimer)
        s.mlsTimer = null
        this.slice.set({ mlsState: 'off', mlsUnreadable: unreadable })
        root.chatList.settleWaiting(s, false)
        return
      }
      s.mlsFailed = true
      if (!root.realtime.slice.getSnapshot().online) return
      this.scheduleRetry(s)
      return
    }
    // The engine reads its chats only once the outbox has read what it kept: a message of this device
    // that reached the server before the program stopped, but was not recorded, is known by its text
    // in the outbox. Read earlier, it would be taken for another's message and shown as unreadable.
    if (started) await s.outboxLoaded
    if (!root.live(s.gen) || run !== s.mlsRun) {
      if (started) {
        // The session ended while the device came up. After a sign-out the device is wiped like the
        // rest of the user's data; otherwise it is only released.
        if (root.signedOut) await root.deps.wipeMls(started.chats).catch(() => {})
        else started.chats.device.release()
      }
      return
    }
    if (!started) {
      this.slice.set({ mlsState: 'off' })
      // No engine will tell who sent the sealed messages that waited for it.
      root.chatList.settleWaiting(s, false)
      return
    }
    const engine = started.chats
    s.mls = engine
    s.mlsRetryIndex = 0
    const off = engine.subscribe((chatId, change) => {
      if (root.live(s.gen) && s.mls === engine) this.onEngineChange(s, engine, chatId, change)
    })
    s.unsubscribe.push(off)
    let imported: unknown
    try {
      imported = root.deps.createImportedHistory(started.device)
    } catch {
      imported = null
    }
    this.slice.set({ mls: engine, mlsState: 'on', importedHistory: imported })
    // The syncs are queued first, so that each chat's status is known before its first send runs.
    for (const chat of root.chatList.slice.getSnapshot().chats) if (chat.mls) engine.sync(chat.id).catch(() => {})
    root.chatList.settleWaiting(s, true)
    s.outbox?.wake()
  }

  /**
   * The user's choice once the device's database could not be read: a new server device and a new
   * database replace it on this desktop (the unreadable files stay where the shell moved them).
   */
  startNewDevice(): Promise<void> {
    const s = this.root.current
    if (!s || this.slice.getSnapshot().mlsUnreadable === null) return Promise.resolve()
    s.mlsRetryIndex = 0
    return this.start(s, true)
  }

  private scheduleRetry(s: Session<E>): void {
    const delay = MLS_RETRY_DELAYS_MS[Math.min(s.mlsRetryIndex, MLS_RETRY_DELAYS_MS.length - 1)]!
    s.mlsRetryIndex++
    this.root.cancelTimer(s, s.mlsTimer)
    s.mlsTimer = this.root.timer(s, delay, () => {
      s.mlsTimer = null
      void this.start(s)
    })
  }

  /** The connection is back: a start that failed is tried again at once, from the first delay. */
  online(s: Session<E>): void {
    if (!s.mlsFailed) return
    this.root.cancelTimer(s, s.mlsTimer)
    s.mlsTimer = null
    s.mlsRetryIndex = 0
    void this.start(s)
  }

  /** A new start releases the engine of the previous one. */
  private release(s: Session<E>): void {
    if (!s.mls) return
    s.mls.device.release()
    s.mls = null
    this.slice.set({ mls: null, importedHistory: null })
  }

  /** At sign-out: the session's device is wiped (release, database deleted, device id forgotten). */
  async wipe(s: Session<E> | null): Promise<void> {
    const engine = s?.mls ?? null
    if (s) s.mls = null
    await this.root.deps.wipeMls(engine).catch(() => {})
    this.reset()
  }

  /**
   * A chat the engine changed. The rows it says it stored go into the chat's entries and its preview
   * as they are; a change it does not spell out has the preview (and a loaded chat's entries) read
   * again from the device.
   */
  private onEngineChange(s: Session<E>, engine: E, chatId: string, change: EngineChangeLike | undefined): void {
    this.slice.set((st) => ({ mlsVersion: st.mlsVersion + 1 }))
    if (change) {
      if (change.entries.length === 0) return
      this.root.chatList.addEntries(chatId, change.entries)
      const newest = [...change.entries].reverse().find((e) => PREVIEW_KINDS.includes(e.kind))
      if (newest) {
        this.slice.set((st) => {
          const shown = st.mlsPreview[chatId]
          return shown && shown.seq > newest.seq ? {} : { mlsPreview: { ...st.mlsPreview, [chatId]: newest } }
        })
      }
      return
    }
    this.root.chatList.reloadEntries(chatId)
    engine
      .history(chatId, PREVIEW_ENTRIES)
      .then((entries) => {
        if (!this.root.live(s.gen) || s.mls !== engine) return
        const newest = [...entries].reverse().find((e) => PREVIEW_KINDS.includes(e.kind))
        if (newest) this.slice.set((st) => ({ mlsPreview: { ...st.mlsPreview, [chatId]: newest } }))
      })
      .catch(() => {})
  }
}
