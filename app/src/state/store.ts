// The page's session-wide state outside React, composed of slices: the session itself (here), the
// preferences, the chat list with the message cache, the outbox and uploads, the MLS engine and the
// realtime dispatch, each a module of its own with its own snapshot. Screens read a slice through its
// hook (./hooks); `getSnapshot` and `subscribe` give all of them at once, for the `useApp` facade.
//
// Every session has a generation number, owned here. Answers, timers and storage writes that belong
// to an ended session are dropped: nothing of a signed-out user is written after the wipe, and
// nothing of the previous user reaches the next user's state.
import { resourcesOf } from '@/platform/api/resources'
import type { Profile } from '@/platform/api/contract/me'
import { writeEvictingCaches } from '@/shared/lib/local-store'
import { plainUserStorage, type UserStorage } from '@/shared/lib/sealed-storage'
import { START_SCREEN_KEY, startScreenKey } from '@/shared/lib/storage-keys'
import { ChatList } from './chat-list'
import { MLS_RETRY_DELAYS_MS } from './constants'
import { MlsLifecycle } from './mls-lifecycle'
import { OutboxWiring } from './outbox-wiring'
import type { ChatEngine } from './engine-and-uploads'
import { KEYS, evictCaches, readCachedProfile, readItem, wipeLocalData, writeItem } from './persistence'
import { Preferences, type PreferencesView } from './preferences'
import { RealtimeDispatch } from './realtime-dispatch'
import type { ChatListView, MlsView, OutboxView, RealtimeView } from './views'
import type { AppDeps, Session, StateRoot } from './session-and-deps'
import { Slice } from '@/shared/lib/slice'

export { systemClock, type AppDeps, type Clock, type Connect } from './session-and-deps'
export type { MlsState, MlsUnreadable } from './views'

/** The session as screens see it. */
export interface SessionView {
  /** The stored session has been read. */
  ready: boolean
  /** Reading the keychain at start failed; a retry is scheduled, and the failure is shown. */
  restoreError: unknown
  token: string | null
  userId: string | null
  /** The own profile (GET "/me"), or null. */
  me: Profile | null
  /** An invite path waiting for the user. */
  pendingInvite: string | null
}

/** Every slice at once: what the `useApp` facade shows. */
export type AppSnapshot<E extends ChatEngine = ChatEngine> = SessionView &
  PreferencesView &
  ChatListView &
  OutboxView &
  MlsView<E> &
  RealtimeView

export class AppStore<E extends ChatEngine = ChatEngine> implements StateRoot<E> {
  readonly session = new Slice<SessionView>({ ready: false, restoreError: null, token: null, userId: null, me: null, pendingInvite: null })
  readonly preferences: Preferences
  readonly chatList: ChatList<E>
  readonly outboxes: OutboxWiring<E>
  readonly engine: MlsLifecycle<E>
  readonly realtime: RealtimeDispatch<E>
  /** What screens may do to the app state: the same functions for the page's whole life. */
  readonly actions: AppActions<E>

  private active: Session<E> | null = null
  private generation = 0
  private signingOut: Promise<void> | null = null
  signedOut = false
  private restoring = false
  private restoreTimer: unknown = null
  private restoreTries = 0
  /** The user storages of this page's sessions: sign-out closes them and removes their data keys. */
  private readonly userStorages = new Set<UserStorage>()

  constructor(readonly deps: AppDeps<E>) {
    this.preferences = new Preferences(deps.storage, deps.api, () => this.active !== null)
    this.chatList = new ChatList(this)
    this.outboxes = new OutboxWiring(this)
    this.engine = new MlsLifecycle(this)
    this.realtime = new RealtimeDispatch(this)
    this.actions = actionsOf(this)
  }

  // ---- all slices at once ----

  private slices() {
    return [this.session, this.preferences.slice, this.chatList.slice, this.outboxes.slice, this.engine.slice, this.realtime.slice] as const
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    const offs = this.slices().map((slice) => slice.subscribe(listener))
    return () => {
      for (const off of offs) off()
    }
  }

  private combined: { parts: readonly object[]; snapshot: AppSnapshot<E> } | null = null

  readonly getSnapshot = (): AppSnapshot<E> => {
    const parts = this.slices().map((slice) => slice.getSnapshot())
    const last = this.combined
    if (last && parts.every((part, i) => part === last.parts[i])) return last.snapshot
    const snapshot = Object.assign({}, ...parts) as AppSnapshot<E>
    this.combined = { parts, snapshot }
    return snapshot
  }

  // ---- the live session ----

  get current(): Session<E> | null {
    return this.active
  }

  live(gen: number): Session<E> | null {
    return this.active !== null && this.active.gen === gen ? this.active : null
  }

  timer(s: Session<E>, ms: number, fn: () => void): unknown {
    const handle = this.deps.clock.setTimeout(() => {
      s.timers.delete(handle)
      if (this.live(s.gen)) fn()
    }, ms)
    s.timers.add(handle)
    return handle
  }

  cancelTimer(s: Session<E>, handle: unknown): void {
    if (handle === null || handle === undefined) return
    this.deps.clock.clearTimeout(handle)
    s.timers.delete(handle)
  }

  sleep(s: Session<E>, ms: number): Promise<void> {
    if (ms <= 0) return Promise.resolve()
    return new Promise((resolve) => this.timer(s, ms, resolve))
  }

  // ---- restoring ----

  /** Reads the stored session once; children render when it has been read. */
  async restore(): Promise<void> {
    if (this.restoring || this.session.getSnapshot().ready) return
    this.restoring = true
    const { storage, secure } = this.deps
    const userId = readItem(storage, KEYS.user)
    const preferences = this.preferences.read()
    let token: string | null = null
    let failure: unknown = null
    try {
      token = await secure.get(KEYS.token)
    } catch (err) {
      failure = err
    }
    this.restoring = false
    this.preferences.slice.set(preferences)
    if (failure !== null && userId) {
      // A locked or unreachable keychain is not a signed-out user: show it and read again later.
      const delay = MLS_RETRY_DELAYS_MS[Math.min(this.restoreTries, MLS_RETRY_DELAYS_MS.length - 1)]!
      this.restoreTries++
      this.session.set({ restoreError: failure })
      this.restoreTimer = this.deps.clock.setTimeout(() => {
        this.restoreTimer = null
        void this.restore()
      }, delay)
      return
    }
    this.restoreTries = 0
    if (token && userId) {
      this.deps.api.token = token
      this.startSession(token, userId)
    }
    this.session.set({ ready: true, restoreError: null })
  }

  /** Reads the keychain again now (the user asked to). */
  retryRestore(): Promise<void> {
    if (this.restoreTimer !== null) this.deps.clock.clearTimeout(this.restoreTimer)
    this.restoreTimer = null
    return this.restore()
  }

  // ---- sessions ----

  private startSession(token: string, userId: string): void {
    const s: Session<E> = {
      gen: ++this.generation,
      token,
      userId,
      storage: this.deps.openUserStorage?.(userId) ?? plainUserStorage(this.deps.storage),
      timers: new Set(),
      connection: null,
      outbox: null,
      outboxLoaded: null,
      uploads: null,
      blobs: new Map(),
      unsubscribe: [],
      refreshTimer: null,
      cacheTimer: null,
      mls: null,
      mlsRetryIndex: 0,
      mlsFailed: false,
      mlsTimer: null,
      mlsRun: 0,
      hello: null,
      sealedSenders: new Map(),
      sealedWaiting: [],
      delivered: new Map(),
    }
    this.active = s
    this.userStorages.add(s.storage)
    this.session.set({ token, userId })
    // These start in this order, none waiting for the one before.
    void this.engine.start(s)
    this.deps.sendPendingReceipts(this.deps.api).catch(() => {})
    this.outboxes.startSession(s)
    this.chatList.startSession(s)
    void this.chatList.refreshChats()
    this.profileFromCache(s)
    void this.refreshMe()
    this.realtime.connect(s)
  }

  /** Stops everything the session runs; afterwards none of its answers or timers has any effect. */
  private endSession(s: Session<E>): void {
    if (this.active === s) this.active = null
    for (const handle of s.timers) this.deps.clock.clearTimeout(handle)
    s.timers.clear()
    s.connection?.close()
    for (const off of s.unsubscribe) off()
    s.blobs.clear()
  }

  /** What a session shows, as it is when there is none. */
  private showNoSession(): void {
    this.realtime.reset()
    this.chatList.reset()
    this.session.set({ me: null })
    this.engine.reset()
    this.outboxes.reset()
  }

  signIn = async (token: string, userId: string): Promise<void> => {
    if (this.signingOut) await this.signingOut
    const { secure, storage, api } = this.deps
    // The token reaches the API client only once the keychain holds it: a refused write leaves the
    // page signed out with no live credential in memory.
    this.signedOut = false
    await secure.set(KEYS.token, token)
    if (!writeItem(storage, KEYS.user, userId) && !(evictCaches(storage) && writeItem(storage, KEYS.user, userId))) {
      await secure.del(KEYS.token).catch(() => {})
      throw new Error('the user id could not be stored')
    }
    const previous = this.active
    if (previous) {
      // Another user's session gives way: its engine is released and nothing of it stays on show.
      previous.mls?.device.release()
      this.endSession(previous)
      this.showNoSession()
    }
    api.token = token
    this.startSession(token, userId)
  }

  signOut = (): Promise<void> => {
    if (this.signingOut) return this.signingOut
    this.signingOut = this.runSignOut().finally(() => {
      this.signingOut = null
    })
    return this.signingOut
  }

  private async runSignOut(): Promise<void> {
    const s = this.active
    const { deps } = this
    const { api } = deps
    this.signedOut = true
    // Closed first, so that the session's timers, answers and journal writes stop here.
    if (s) this.endSession(s)
    const storages = [...this.userStorages]
    this.userStorages.clear()
    for (const storage of storages) storage.close()
    await resourcesOf(api)
      .auth.logout()
      .catch(() => {})
    if (s) await this.outboxes.stop(s)
    await this.engine.wipe(s)
    await wipeLocalData(deps.storage, deps.secure)
    // The data keys go with the data they sealed.
    for (const storage of storages) await storage.discard().catch(() => {})
    api.token = null
    this.showNoSession()
    this.session.set({ token: null, userId: null })
  }

  // ---- the start screen's picture ----

  /**
   * Keeps the picture of a start screen (../start-screen/picture.ts): the signed-in chat list's in the
   * session's storage (sealed with the user's other texts, gone at sign-out), a signed-out screen's in
   * the page's storage as it is (it shows no user data). A picture of the other kind is dropped.
   */
  keepStartPicture = (text: string, signedIn: boolean): void => {
    const s = this.active
    if (signedIn) {
      if (s) s.storage.setItem(startScreenKey(s.userId), text)
    } else if (!s && this.session.getSnapshot().token === null) {
      writeItem(this.deps.storage, START_SCREEN_KEY, text)
    }
  }

  // ---- profile ----

  refreshMe = async (): Promise<void> => {
    const s = this.active
    if (!s) return
    try {
      const me = await resourcesOf(this.deps.api).me.profile()
      if (!this.live(s.gen)) return
      this.session.set({ me })
      writeEvictingCaches(s.storage, KEYS.profile(s.userId), JSON.stringify(me))
    } catch {
      // the profile stays as it was
    }
  }

  /**
   * The profile last read, once the user's storage is open, unless the server's has arrived: a start
   * without the server shows the user's own name and initial, not a stand-in.
   */
  private profileFromCache(s: Session<E>): void {
    const fromCache = () => {
      if (!this.live(s.gen) || this.session.getSnapshot().me) return
      const cached = readCachedProfile(s.storage, s.userId)
      if (cached) this.session.set({ me: cached })
    }
    if (s.storage.opened) fromCache()
    else s.storage.cachesReady.then(fromCache, () => {})
  }

  setPendingInvite = (path: string | null): void => this.session.set({ pendingInvite: path })
  clearPendingInvite = (): void => this.session.set({ pendingInvite: null })

  /** Ends the session's work without signing out (the page goes away). */
  dispose(): void {
    if (this.restoreTimer !== null) this.deps.clock.clearTimeout(this.restoreTimer)
    this.restoreTimer = null
    const s = this.active
    if (s) {
      s.mls?.device.release()
      this.endSession(s)
    }
  }

  /** The session's outbox, or null without a session (for tests and diagnostics). */
  get outbox() {
    return this.active?.outbox ?? null
  }

  /** The session's last hello frame, or null while offline (for tests and diagnostics). */
  get hello() {
    return this.active?.hello ?? null
  }
}

/**
 * The one list of what screens may do to the app state, each the function of the store or of the
 * module that does it, and the page's API client.
 */
function actionsOf<E extends ChatEngine>(store: AppStore<E>) {
  const { chatList, engine, outboxes, preferences, realtime } = store
  return {
    api: store.deps.api,
    refreshMe: store.refreshMe,
    signIn: store.signIn,
    signOut: store.signOut,
    setLang: preferences.setLang,
    setLowData: preferences.setLowData,
    refreshChats: chatList.refreshChats,
    loadMessages: chatList.loadMessages,
    /** Reads an MLS chat's newest display entries into the store; new rows follow from the engine. */
    loadEntries: chatList.loadEntries,
    markRead: chatList.markRead,
    sendText: outboxes.sendText,
    sendSticker: outboxes.sendSticker,
    sendFile: outboxes.sendFile,
    forwardMedia: outboxes.forwardMedia,
    retrySend: outboxes.retrySend,
    dropSend: outboxes.dropSend,
    /** After the MLS device's database could not be read: the user's choice of a new device here. */
    startNewMlsDevice: (): Promise<void> => engine.startNewDevice(),
    setPendingInvite: store.setPendingInvite,
    clearPendingInvite: store.clearPendingInvite,
    /** Keeps the picture of the start screen shown; `signedIn` for the chat list's. */
    keepStartPicture: store.keepStartPicture,
    realtime: { send: realtime.sendFrame, listen: realtime.listen },
  }
}

/** What screens may do to the app state (`AppStore.actions`). */
export type AppActions<E extends ChatEngine = ChatEngine> = ReturnType<typeof actionsOf<E>>
