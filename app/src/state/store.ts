// The page's session-wide state outside React: the session, the chat list, cached messages, the
// outbox and uploads, the MLS engine, the realtime connection and its dispatch, language and
// low-data. React reads immutable snapshots through `subscribe` and `getSnapshot`.
//
// Every session has a generation number. Answers, timers and storage writes that belong to an ended
// session are dropped: nothing of a signed-out user is written after the wipe, and nothing of the
// previous user reaches the next user's state.
import { resourcesOf } from '../api/resources'
import type { Api } from '../api/api'
import { MLS_KINDS, type ChatSummary, type ClientFrame, type Message, type Profile, type ServerEvent, type StickerRef } from '../api/contract'
import type { RealtimeConnection } from '../api/realtime'
import type { MediaRef } from '../mls/payload'
import type { MlsHooks } from '../mls/start'
import { mayMarkRead } from '../notifications/reads'
import { FILE_LOST } from '../outbox/items'
import { plainUserStorage, type UserStorage } from '../lib/sealed-storage'
import { Outbox } from '../outbox/outbox'
import { plainSender, sendOutboxItem } from '../outbox/send'
import { isLang, type Lang } from '../texts/brand'
import {
  MESSAGE_CACHE_DELAY_MS,
  MLS_RETRY_DELAYS_MS,
  OUTBOX_TICK_MS,
  PREVIEW_ENTRIES,
  PREVIEW_KINDS,
  REFRESH_DELAY_MS,
  REFRESH_SPREAD_MS,
} from './constants'
import type {
  ChatEngine,
  ChatEntryLike,
  CreateImportedHistory,
  CreateUploads,
  NewOutboxItem,
  OutboxFile,
  OutboxItem,
  StartMls,
  UploadsLike,
  WipeMls,
} from './parts'
import {
  KEYS,
  MESSAGE_CACHE_SIZE,
  readCachedChats,
  readCachedMessages,
  evictCaches,
  readItem,
  readLang,
  readLowData,
  sessionStorageOf,
  wipeLocalData,
  writeItem,
  type PageStorage,
  type SecureStore,
} from './persistence'
import { pushState } from './push-state'
import { sameJson } from './same-json'

export type MlsState = 'off' | 'starting' | 'on'

export interface Clock {
  now(): number
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
}

export type Connect = (
  token: string,
  onEvent: (event: ServerEvent) => void,
  onOnline: (online: boolean) => void,
  onSessionEnded: () => void,
) => RealtimeConnection

export interface AppDeps {
  api: Api
  storage: PageStorage
  secure: SecureStore
  clock: Clock
  random: () => number
  connect: Connect
  startMls: StartMls
  wipeMls: WipeMls
  newClientId: () => string
  createUploads: CreateUploads
  createImportedHistory: CreateImportedHistory
  /** Media receipts still to send from an earlier session (none on the desktop). */
  sendPendingReceipts: (api: Api) => Promise<void>
  isForeground: () => boolean
  /**
   * The storage of one user's session: where the texts of the user's caches, outbox and journals are
   * kept (sealed inside the page). Without it the session uses `storage` as it is.
   */
  openUserStorage?: (userId: string) => UserStorage
}

export interface AppSnapshot {
  /** The stored session has been read. */
  ready: boolean
  /** Reading the keychain at start failed; a retry is scheduled, and the failure is shown. */
  restoreError: unknown
  token: string | null
  userId: string | null
  lang: Lang
  lowData: boolean
  online: boolean
  chats: ChatSummary[]
  /** The chat list has been read from the server in this session; until then it is what was cached. */
  chatListLoaded: boolean
  /**
   * Chat id → seq of a sealed MLS message, in the list or on its way into it, whose sender the engine
   * has not told yet (the server does not know it). Only the engine can say whether it is the user's own.
   */
  pendingSenders: Readonly<Record<string, number>>
  messages: Readonly<Record<string, Message[]>>
  me: Profile | null
  mls: ChatEngine | null
  mlsState: MlsState
  mlsVersion: number
  mlsPreview: Readonly<Record<string, ChatEntryLike>>
  importedHistory: unknown
  pending: OutboxItem[]
  uploadProgress: Readonly<Record<string, number>>
  devicesVersion: number
  pendingInvite: string | null
}

const INITIAL: AppSnapshot = {
  ready: false,
  restoreError: null,
  token: null,
  userId: null,
  lang: 'ar',
  lowData: false,
  online: false,
  chats: [],
  chatListLoaded: false,
  pendingSenders: {},
  messages: {},
  me: null,
  mls: null,
  mlsState: 'off',
  mlsVersion: 0,
  mlsPreview: {},
  importedHistory: null,
  pending: [],
  uploadProgress: {},
  devicesVersion: 0,
  pendingInvite: null,
}

/** What a session shows, as it is when there is none. */
const EMPTY_SESSION = {
  online: false,
  chats: [],
  chatListLoaded: false,
  pendingSenders: {},
  messages: {},
  me: null,
  mls: null,
  mlsState: 'off',
  mlsPreview: {},
  importedHistory: null,
  pending: [],
  uploadProgress: {},
} satisfies Partial<AppSnapshot>

const isMlsKind = (kind: unknown) => (MLS_KINDS as readonly unknown[]).includes(kind)

/** An MLS message posted sealed: the server does not know who sent it. */
const isSealedMls = (m: Pick<Message, 'kind' | 'senderId'> | null | undefined) =>
  !!m && m.kind === 'mls' && (m.senderId === null || m.senderId === undefined)

/** `pending` with the chat's seq removed, when that is the seq it holds. */
function withoutPending(pending: Readonly<Record<string, number>>, chatId: string, seq: number): Readonly<Record<string, number>> {
  if (pending[chatId] !== seq) return pending
  const next = { ...pending }
  delete next[chatId]
  return next
}

/** The chat's messages with `message` in place, ascending by seq. */
function withMessage(list: readonly Message[], message: Message): Message[] {
  const out = list.filter((m) => m.id !== message.id)
  out.push(message)
  return out.sort((a, b) => a.seq - b.seq)
}

/** Everything one signed-in session owns; dropped as a whole when it ends. */
interface Session {
  readonly gen: number
  readonly token: string
  readonly userId: string
  /** The user's storage: caches, outbox and journals. */
  readonly storage: UserStorage
  readonly timers: Set<unknown>
  connection: RealtimeConnection | null
  outbox: Outbox<unknown> | null
  uploads: UploadsLike | null
  readonly blobs: Map<string, Blob>
  readonly unsubscribe: (() => void)[]
  refreshTimer: unknown
  cacheTimer: unknown
  mls: ChatEngine | null
  mlsRetryIndex: number
  mlsFailed: boolean
  mlsTimer: unknown
  mlsRun: number
  hello: ServerEvent | null
  /** The sender the engine told for the latest sealed MLS message of each chat (null: none it knows). */
  readonly sealedSenders: Map<string, { seq: number; sender: string | null }>
  /** Sealed MLS messages (frames, or last messages of a list) met while the engine was not up; settled once it is. */
  sealedWaiting: { m: Message; fromFrame: boolean }[]
  /** Per chat, the highest seq reported delivered from the chat list. */
  readonly delivered: Map<string, number>
}

export class AppStore {
  private snapshot: AppSnapshot = INITIAL
  private readonly listeners = new Set<() => void>()
  private readonly frameListeners = new Set<(event: ServerEvent) => void>()
  private session: Session | null = null
  private generation = 0
  private signingOut: Promise<void> | null = null
  /** Set by sign-out, cleared by sign-in: a device that comes up for the old session is wiped. */
  private signedOut = false
  private restoring = false
  private restoreTimer: unknown = null
  private restoreTries = 0
  /** The user storages of this page's sessions: sign-out closes them and removes their data keys. */
  private readonly userStorages = new Set<UserStorage>()

  constructor(readonly deps: AppDeps) {}

  // ---- snapshots ----

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  readonly getSnapshot = (): AppSnapshot => this.snapshot

  private set(change: Partial<AppSnapshot> | ((s: AppSnapshot) => Partial<AppSnapshot>)): void {
    const patch = typeof change === 'function' ? change(this.snapshot) : change
    this.snapshot = { ...this.snapshot, ...patch }
    for (const listener of [...this.listeners]) listener()
  }

  /** The session of generation `gen` if it is still the live one. */
  private live(gen: number): Session | null {
    return this.session !== null && this.session.gen === gen ? this.session : null
  }

  /** A timer of the session: it does not fire once the session has ended. */
  private timer(s: Session, ms: number, fn: () => void): unknown {
    const handle = this.deps.clock.setTimeout(() => {
      s.timers.delete(handle)
      if (this.live(s.gen)) fn()
    }, ms)
    s.timers.add(handle)
    return handle
  }

  private cancelTimer(s: Session, handle: unknown): void {
    if (handle === null || handle === undefined) return
    this.deps.clock.clearTimeout(handle)
    s.timers.delete(handle)
  }

  /** Resolves after `ms` within the session; never resolves when the session ends first. */
  private sleep(s: Session, ms: number): Promise<void> {
    if (ms <= 0) return Promise.resolve()
    return new Promise((resolve) => this.timer(s, ms, resolve))
  }

  // ---- restoring ----

  /** Reads the stored session once; children render when it has been read. */
  async restore(): Promise<void> {
    if (this.restoring || this.snapshot.ready) return
    this.restoring = true
    const { storage, secure } = this.deps
    const userId = readItem(storage, KEYS.user)
    const lang = readLang(storage)
    const lowData = readLowData(storage)
    let token: string | null = null
    let failure: unknown = null
    try {
      token = await secure.get(KEYS.token)
    } catch (err) {
      failure = err
    }
    this.restoring = false
    this.set({ lang, lowData })
    if (failure !== null && userId) {
      // A locked or unreachable keychain is not a signed-out user: show it and read again later.
      const delay = MLS_RETRY_DELAYS_MS[Math.min(this.restoreTries, MLS_RETRY_DELAYS_MS.length - 1)]!
      this.restoreTries++
      this.set({ restoreError: failure })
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
    this.set({ ready: true, restoreError: null })
  }

  /** Reads the keychain again now (the user asked to). */
  retryRestore(): Promise<void> {
    if (this.restoreTimer !== null) this.deps.clock.clearTimeout(this.restoreTimer)
    this.restoreTimer = null
    return this.restore()
  }

  // ---- sessions ----

  private startSession(token: string, userId: string): void {
    const s: Session = {
      gen: ++this.generation,
      token,
      userId,
      storage: this.deps.openUserStorage?.(userId) ?? plainUserStorage(this.deps.storage),
      timers: new Set(),
      connection: null,
      outbox: null,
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
    this.session = s
    this.userStorages.add(s.storage)
    this.set({ token, userId })
    void this.startMls(s)
    this.deps.sendPendingReceipts(this.deps.api).catch(() => {})
    this.startOutbox(s)
    // The cached list is read once the user's storage is open, unless the list has arrived meanwhile.
    const fromCache = () => {
      if (!this.live(s.gen) || this.snapshot.chats.length > 0) return
      const cached = readCachedChats(s.storage, userId)
      if (cached) this.set({ chats: cached })
    }
    if (s.storage.opened) fromCache()
    else s.storage.ready.then(fromCache, () => {})
    void this.refreshChats()
    void this.refreshMe()
    s.connection = this.deps.connect(
      token,
      (event) => {
        if (this.live(s.gen)) this.dispatch(s, event)
      },
      (online) => {
        if (this.live(s.gen)) this.setOnline(s, online)
      },
      () => {
        if (this.live(s.gen)) void this.signOut()
      },
    )
  }

  /** Stops everything the session runs; afterwards none of its answers or timers has any effect. */
  private endSession(s: Session): void {
    if (this.session === s) this.session = null
    for (const handle of s.timers) this.deps.clock.clearTimeout(handle)
    s.timers.clear()
    s.connection?.close()
    for (const off of s.unsubscribe) off()
    s.blobs.clear()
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
    const previous = this.session
    if (previous) {
      // Another user's session gives way: its engine is released and nothing of it stays on show.
      previous.mls?.device.release()
      this.endSession(previous)
      this.set({ ...EMPTY_SESSION })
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
    const s = this.session
    const { deps } = this
    const { api } = deps
    this.signedOut = true
    // Closed first, so that the session's timers, answers and journal writes stop here.
    if (s) this.endSession(s)
    const storages = [...this.userStorages]
    this.userStorages.clear()
    for (const storage of storages) storage.close()
    await api.call('POST', '/auth/logout').catch(() => {})
    if (s) {
      s.outbox = null
      if (s.uploads) {
        await Promise.resolve()
          .then(() => s.uploads?.manager.cancelAll())
          .catch(() => {})
        s.uploads = null
      }
    }
    const engine = s?.mls ?? null
    if (s) s.mls = null
    await deps.wipeMls(engine).catch(() => {})
    this.set({ mls: null, mlsPreview: {}, importedHistory: null, mlsState: 'off' })
    await wipeLocalData(deps.storage, deps.secure)
    // The data keys go with the data they sealed.
    for (const storage of storages) await storage.discard().catch(() => {})
    api.token = null
    this.set({ ...EMPTY_SESSION, token: null, userId: null })
  }

  // ---- chat list, profile, messages ----

  refreshChats = async (): Promise<void> => {
    const s = this.session
    if (!s) return
    let list: ChatSummary[]
    try {
      list = await resourcesOf(this.deps.api).chats.list()
    } catch {
      return
    }
    if (!this.live(s.gen) || !Array.isArray(list)) return
    const { chats, unsettled } = this.withSealedSenders(s, list)
    this.set((st) => ({ chats, chatListLoaded: true, pendingSenders: this.markPending(st.pendingSenders, unsettled) }))
    for (const m of unsettled) this.settleSealed(s, m, false)
    writeItem(s.storage, KEYS.chats(s.userId), JSON.stringify(list))
    this.deliverListed(s)
    // Items of chats the user is no longer in can never be sent: they fail instead of waiting for ever.
    s.outbox?.chatsListed?.(list.map((c) => c.id))
  }

  /** One refresh 2.5 to 5 s from now, unless one is already waiting. */
  requestRefresh(): void {
    const s = this.session
    if (!s || s.refreshTimer !== null) return
    const delay = REFRESH_DELAY_MS + this.deps.random() * REFRESH_SPREAD_MS
    s.refreshTimer = this.timer(s, delay, () => {
      s.refreshTimer = null
      void this.refreshChats()
    })
  }

  refreshMe = async (): Promise<void> => {
    const s = this.session
    if (!s) return
    try {
      const me = await resourcesOf(this.deps.api).me.profile()
      if (this.live(s.gen)) this.set({ me })
    } catch {
      // the profile stays as it was
    }
  }

  private setMessages(s: Session, update: (m: Readonly<Record<string, Message[]>>) => Record<string, Message[]> | null): void {
    const next = update(this.snapshot.messages)
    if (next === null) return
    this.set({ messages: next })
    this.cancelTimer(s, s.cacheTimer)
    s.cacheTimer = this.timer(s, MESSAGE_CACHE_DELAY_MS, () => {
      s.cacheTimer = null
      this.writeMessageCache(s)
    })
  }

  private writeMessageCache(s: Session): void {
    for (const [chatId, list] of Object.entries(this.snapshot.messages)) {
      writeItem(s.storage, KEYS.messages(s.userId, chatId), JSON.stringify(list.slice(-MESSAGE_CACHE_SIZE)))
    }
  }

  loadMessages = async (chatId: string): Promise<void> => {
    const s = this.session
    if (!s) return
    if (!this.snapshot.messages[chatId]) {
      // The cache is read once the user's storage is open (at once, after the session's first moments).
      const fromCache = () => {
        if (!this.live(s.gen) || this.snapshot.messages[chatId]) return
        const cached = readCachedMessages(s.storage, s.userId, chatId)
        if (cached) {
          this.setMessages(s, (all) => (all[chatId] ? null : { ...all, [chatId]: cached.filter((m) => !isMlsKind(m.kind)) }))
        }
      }
      if (s.storage.opened) fromCache()
      else s.storage.ready.then(fromCache, () => {})
    }
    let answer: Message[]
    try {
      answer = await resourcesOf(this.deps.api).messages.list(chatId)
    } catch {
      return
    }
    if (!this.live(s.gen) || !Array.isArray(answer)) return
    const list = answer.filter((m) => !isMlsKind(m.kind)).sort((a, b) => a.seq - b.seq)
    // An answer equal to what is shown leaves the list as it is: the screen is not assembled and
    // drawn again for nothing on every opening.
    this.setMessages(s, (all) => (sameJson(all[chatId], list) ? null : { ...all, [chatId]: list }))
  }

  // ---- outbox and uploads ----

  private startOutbox(s: Session): void {
    const { deps } = this
    const open = () => this.live(s.gen) !== null
    try {
      const uploads = deps.createUploads(deps.api, s.userId, {
        lowData: this.snapshot.lowData,
        crypto: null,
        storage: sessionStorageOf(s.storage, open),
      })
      s.uploads = uploads
      Promise.resolve()
        .then(() => uploads.seals.load())
        .catch(() => {})
      s.unsubscribe.push(
        uploads.manager.subscribe((key, fraction) => {
          if (!open()) return
          this.set((st) => {
            const next = { ...st.uploadProgress }
            if (fraction === null) delete next[key]
            else next[key] = fraction
            return { uploadProgress: next }
          })
        }),
      )
      // The plain branch and the engine's sends are bounded by time-outs on the state's clock: a post
      // that never answers fails as a network failure and the other chats' messages go on.
      const sendPlain = plainSender({
        api: deps.api,
        uploadFile: (clientId, file, blob) => uploads.uploadFile(clientId, file, blob ?? undefined),
        blobOf: (clientId) => s.blobs.get(clientId),
        timer: deps.clock,
      })
      const outboxKey = KEYS.outbox(s.userId)
      const outbox = new Outbox<unknown>({
        store: {
          load: async () => {
            await s.storage.ready
            const text = readItem(s.storage, outboxKey)
            try {
              const items: unknown = text === null ? [] : JSON.parse(text)
              return Array.isArray(items) ? (items as OutboxItem[]) : []
            } catch {
              return []
            }
          },
          save: async (items) => {
            if (!open()) return
            const text = JSON.stringify(items)
            // A full storage gives up the caches, which the server can give again; a queued message
            // exists nowhere else. (The sealed storage does the same for its own writes.)
            if (writeItem(s.storage, outboxKey, text)) return
            if (evictCaches(s.storage) && writeItem(s.storage, outboxKey, text)) return
            throw new Error('the outbox could not be stored')
          },
        },
        sender: (item) =>
          sendOutboxItem(item, {
            chatIsMls: (chatId) => this.snapshot.chats.find((c) => c.id === chatId)?.mls,
            mlsEngine: () => (this.live(s.gen) ? s.mls : null),
            uploadSealed: (it) => uploads.uploadSealed(it.clientId, it.file),
            sendPlain,
            timer: deps.clock,
          }),
        onSent: (item, value) => {
          if (open()) this.onSent(s, uploads, item, value)
        },
        now: () => deps.clock.now(),
      })
      s.outbox = outbox
      s.unsubscribe.push(
        outbox.subscribe((items) => {
          if (open()) this.set({ pending: [...items] })
        }),
      )
      outbox
        .init()
        .then(() => {
          if (!open()) return
          this.set({ pending: [...outbox.list()] })
          // Records of lost files are dropped too, which aborts their server uploads.
          const keep = outbox.list().filter((i) => i.failed !== FILE_LOST).map((i) => i.clientId)
          Promise.resolve()
            .then(() => Promise.all([uploads.manager.retainOnly(keep), uploads.seals.retainOnly(keep)]))
            .catch(() => {})
          outbox.flush()
        })
        .catch(() => {})
      const tick = () => {
        const due = outbox.nextDue()
        if (due !== null && due <= deps.clock.now()) outbox.flush()
        this.timer(s, OUTBOX_TICK_MS, tick)
      }
      this.timer(s, OUTBOX_TICK_MS, tick)
    } catch (err) {
      // Without an outbox the session still reads; sending waits for the next session.
      console.error('outbox unavailable:', err)
    }
  }

  private onSent(s: Session, uploads: UploadsLike, item: OutboxItem, value: unknown): void {
    s.blobs.delete(item.clientId)
    if (item.file) {
      Promise.resolve()
        .then(() => uploads.manager.forget(item.clientId))
        .then(() => uploads.seals.remove(item.clientId))
        .catch(() => {})
    }
    const message = value as Partial<Message> | null
    if (
      message &&
      message.kind !== 'mls' &&
      !isMlsKind(message.kind) &&
      typeof message.id === 'string' &&
      typeof message.seq === 'number'
    ) {
      const chatId = typeof message.chatId === 'string' ? message.chatId : item.chatId
      const m = message as Message
      this.setMessages(s, (all) => {
        const list = all[chatId] ?? []
        return list.some((x) => x.id === m.id) ? null : { ...all, [chatId]: withMessage(list, m) }
      })
    }
    void this.refreshChats()
  }

  private queue(item: NewOutboxItem, blob?: Blob | null): Promise<void> {
    const s = this.session
    if (!s?.outbox) return Promise.resolve()
    if (blob) s.blobs.set(item.clientId, blob)
    return Promise.resolve(s.outbox.add(item)).then(() => {})
  }

  private mlsFlag(chatId: string): { mls?: boolean } {
    const chat = this.snapshot.chats.find((c) => c.id === chatId)
    return chat ? { mls: chat.mls } : {}
  }

  sendText = (chatId: string, body: string, clientId?: string): Promise<void> =>
    this.queue({ clientId: clientId || this.deps.newClientId(), chatId, body, ...this.mlsFlag(chatId) })

  sendSticker = (chatId: string, sticker: StickerRef): Promise<void> =>
    this.queue({ clientId: this.deps.newClientId(), chatId, sticker, ...this.mlsFlag(chatId) })

  sendFile = (
    chatId: string,
    file: { uri: string; name: string; mime: string; blob?: Blob | null },
    kind: OutboxFile['kind'],
    extra?: Record<string, unknown>,
    forwardOf?: string,
  ): Promise<void> =>
    this.queue(
      {
        clientId: this.deps.newClientId(),
        chatId,
        file: { uri: file.uri, name: file.name, mime: file.mime, kind, extra: extra ?? {} },
        ...(forwardOf ? { forwardOf } : {}),
        ...this.mlsFlag(chatId),
      },
      file.blob,
    )

  forwardMedia = (chatId: string, media: MediaRef): Promise<void> =>
    this.queue({ clientId: this.deps.newClientId(), chatId, media, mls: true })

  retrySend = (clientId: string): void => {
    this.session?.outbox?.retry(clientId)
  }

  dropSend = async (clientId: string): Promise<void> => {
    const s = this.session
    if (!s) return
    const uploads = s.uploads
    if (uploads) {
      await Promise.resolve()
        .then(() => uploads.manager.cancel(clientId))
        .catch(() => {})
      await Promise.resolve()
        .then(() => uploads.seals.remove(clientId))
        .catch(() => {})
    }
    s.blobs.delete(clientId)
    if (this.live(s.gen)) s.outbox?.drop(clientId)
  }

  // ---- MLS ----

  /** What the engine may read of the outbox: the unsent text, sticker and media of a client id. */
  private hooks(s: Session): MlsHooks {
    const item = (clientId: string) => s.outbox?.list().find((i) => i.clientId === clientId)
    return {
      unsentText: (clientId) => {
        const it = item(clientId)
        return it && !it.sticker && !it.file && !it.media ? (it.body ?? '') : null
      },
      unsentSticker: (clientId) => item(clientId)?.sticker ?? null,
      unsentMedia: (clientId, fileId) => {
        const it = item(clientId)
        if (!it) return null
        if (it.media) return it.media.fileId === fileId ? it.media : null
        if (!it.file) return null
        const sealed = s.uploads?.seals.peek(clientId) as Partial<MediaRef> | null | undefined
        if (!sealed || sealed.fileId !== fileId) return null
        return { ...sealed, name: it.file.name, ...(it.file.extra ?? {}) } as MediaRef
      },
      secretText: () => null,
    }
  }

  private async startMls(s: Session): Promise<void> {
    if (!this.live(s.gen)) {
      this.set({ mlsState: 'off' })
      return
    }
    const run = ++s.mlsRun
    this.releaseEngine(s)
    this.set({ mlsState: 'starting' })
    s.mlsFailed = false
    let started: Awaited<ReturnType<StartMls>>
    try {
      started = await this.deps.startMls(this.deps.api, s.userId, this.hooks(s))
    } catch {
      if (!this.live(s.gen) || run !== s.mlsRun) return
      s.mlsFailed = true
      if (!this.snapshot.online) return
      this.scheduleMlsRetry(s)
      return
    }
    if (!this.live(s.gen) || run !== s.mlsRun) {
      if (started) {
        // The session ended while the device came up. After a sign-out the device is wiped like the
        // rest of the user's data; otherwise it is only released.
        if (this.signedOut) await this.deps.wipeMls(started.chats).catch(() => {})
        else started.chats.device.release()
      }
      return
    }
    if (!started) {
      this.set({ mlsState: 'off' })
      // No engine will tell who sent the sealed messages that waited for it.
      for (const w of s.sealedWaiting.splice(0)) this.sealedSettled(s, w.m, null, w.fromFrame)
      return
    }
    const engine = started.chats
    s.mls = engine
    s.mlsRetryIndex = 0
    const off = engine.subscribe((chatId) => {
      if (this.live(s.gen) && s.mls === engine) this.onEngineChange(s, engine, chatId)
    })
    s.unsubscribe.push(off)
    let imported: unknown = null
    try {
      imported = this.deps.createImportedHistory(started.device)
    } catch {
      imported = null
    }
    this.set({ mls: engine, mlsState: 'on', importedHistory: imported })
    // The syncs are queued first, so that each chat's status is known before its first send runs.
    for (const chat of this.snapshot.chats) if (chat.mls) engine.sync(chat.id).catch(() => {})
    for (const w of s.sealedWaiting.splice(0)) this.settleSealed(s, w.m, w.fromFrame)
    s.outbox?.wake()
  }

  private scheduleMlsRetry(s: Session): void {
    const delay = MLS_RETRY_DELAYS_MS[Math.min(s.mlsRetryIndex, MLS_RETRY_DELAYS_MS.length - 1)]!
    s.mlsRetryIndex++
    this.cancelTimer(s, s.mlsTimer)
    s.mlsTimer = this.timer(s, delay, () => {
      s.mlsTimer = null
      void this.startMls(s)
    })
  }

  /** A new start releases the engine of the previous one. */
  private releaseEngine(s: Session): void {
    if (!s.mls) return
    s.mls.device.release()
    s.mls = null
    this.set({ mls: null, importedHistory: null })
  }

  private onEngineChange(s: Session, engine: ChatEngine, chatId: string): void {
    this.set((st) => ({ mlsVersion: st.mlsVersion + 1 }))
    engine
      .history(chatId, PREVIEW_ENTRIES)
      .then((entries) => {
        if (!this.live(s.gen) || s.mls !== engine) return
        const newest = [...entries].reverse().find((e) => PREVIEW_KINDS.includes(e.kind))
        if (newest) this.set((st) => ({ mlsPreview: { ...st.mlsPreview, [chatId]: newest } }))
      })
      .catch(() => {})
  }

  private setOnline(s: Session, online: boolean): void {
    if (!online) s.hello = null
    this.set({ online })
    if (!online) return
    // A list that could not be read at the start (offline then) is read as soon as the server is back.
    if (!this.snapshot.chatListLoaded) void this.refreshChats()
    s.outbox?.wake()
    if (s.mlsFailed) {
      this.cancelTimer(s, s.mlsTimer)
      s.mlsTimer = null
      s.mlsRetryIndex = 0
      void this.startMls(s)
    }
  }

  // ---- realtime ----

  /** Sends the frame when the connection is open; otherwise drops it. */
  sendFrame = (frame: ClientFrame): boolean => this.session?.connection?.send(frame) ?? false

  /** Passes every frame to `handler` before the state handles it; answers the unsubscribe function. */
  listen = (handler: (event: ServerEvent) => void): (() => void) => {
    this.frameListeners.add(handler)
    return () => this.frameListeners.delete(handler)
  }

  /** A message that this user sent, including this device's own sealed messages (sender unknown to the server). */
  private isOwn(s: Session, m: Message): boolean {
    if (m.senderId === s.userId) return true
    if (m.senderId !== null && m.senderId !== undefined) return false
    const engine = s.mls
    if (m.clientId && engine?.sending?.has(m.clientId)) return true
    if (m.clientId && s.outbox?.list().some((i) => i.clientId === m.clientId && i.chatId === m.chatId)) return true
    if (engine?.isOwn?.(m.chatId, m)) return true
    return engine?.ownSealed?.get(m.chatId) === m.seq
  }

  /** Moves the chat to the top with its new last message; a message already seen changes nothing. */
  private updateEntry(s: Session, m: Message, own: boolean, open: boolean): void {
    this.set((st) => this.entryUpdate(s, st, m, own, open))
  }

  private entryUpdate(s: Session, st: AppSnapshot, m: Message, own: boolean, open: boolean): Partial<AppSnapshot> {
    const index = st.chats.findIndex((c) => c.id === m.chatId)
    if (index < 0) return {}
    const chat = st.chats[index]!
    const last = chat.lastMessage
    if (last && (last.id === m.id || (typeof last.seq === 'number' && m.seq <= last.seq))) return {}
    const shown = own && m.senderId !== s.userId ? { ...m, senderId: s.userId } : m
    const next: ChatSummary = {
      ...chat,
      lastMessage: shown,
      unread: own || open ? chat.unread : (chat.unread ?? 0) + 1,
    }
    return { chats: [next, ...st.chats.slice(0, index), ...st.chats.slice(index + 1)] }
  }

  // ---- sealed MLS messages ----

  private markPending(pending: Readonly<Record<string, number>>, messages: readonly Message[]): Readonly<Record<string, number>> {
    if (messages.length === 0) return pending
    const next = { ...pending }
    for (const m of messages) next[m.chatId] = Math.max(next[m.chatId] ?? 0, m.seq)
    return next
  }

  /**
   * A server list with the senders of its sealed last messages filled in where this session knows
   * them; the sealed last messages whose sender only the engine can tell come back as `unsettled`.
   */
  private withSealedSenders(s: Session, list: ChatSummary[]): { chats: ChatSummary[]; unsettled: Message[] } {
    const unsettled: Message[] = []
    const engineComing = s.mls !== null || this.snapshot.mlsState === 'starting'
    const chats = list.map((chat) => {
      const last = chat.lastMessage
      if (!last || !isSealedMls(last) || typeof last.seq !== 'number') return chat
      const m: Message = { ...last, chatId: chat.id }
      if (this.isOwn(s, m)) return { ...chat, lastMessage: { ...last, senderId: s.userId } }
      const known = s.sealedSenders.get(chat.id)
      if (known?.seq === last.seq) return known.sender ? { ...chat, lastMessage: { ...last, senderId: known.sender } } : chat
      if (engineComing) unsettled.push(m)
      return chat
    })
    return { chats, unsettled }
  }

  /**
   * Finds out who sent a sealed MLS message: once the engine has applied it, its entry names the
   * sender. A frame's list entry, unread count and receipts wait for the answer, so that the user's
   * own message sent from another device is not taken for someone else's. The caller has marked the
   * message pending.
   */
  private settleSealed(s: Session, m: Message, fromFrame: boolean): void {
    const engine = s.mls
    if (!engine) {
      if (this.snapshot.mlsState === 'off') this.sealedSettled(s, m, null, fromFrame)
      else s.sealedWaiting.push({ m, fromFrame })
      return
    }
    void (async () => {
      // The sync queued now runs after the message was stored, so it applies it (or has, when it is
      // not the first device to ask).
      await engine.sync(m.chatId).catch(() => {})
      let sender: string | null | undefined
      try {
        sender = await engine.senderOf?.(m.chatId, m.seq)
      } catch {
        sender = undefined
      }
      if (this.live(s.gen)) this.sealedSettled(s, m, sender ?? null, fromFrame)
    })()
  }

  private sealedSettled(s: Session, m: Message, sender: string | null, fromFrame: boolean): void {
    const known = s.sealedSenders.get(m.chatId)
    if (!known || known.seq <= m.seq) s.sealedSenders.set(m.chatId, { seq: m.seq, sender })
    const own = sender === s.userId || this.isOwn(s, m)
    const shown: Message = own ? { ...m, senderId: s.userId } : sender ? { ...m, senderId: sender } : m
    const open = pushState.openChatId === m.chatId
    this.set((st) => {
      const pendingSenders = withoutPending(st.pendingSenders, m.chatId, m.seq)
      if (fromFrame) return { pendingSenders, ...this.entryUpdate(s, st, shown, own, open) }
      // A listed message: only its sender is filled in; the server's list says the rest.
      const chats = st.chats.map((c) =>
        c.id === m.chatId && c.lastMessage?.seq === m.seq && isSealedMls(c.lastMessage) && shown.senderId
          ? { ...c, lastMessage: { ...c.lastMessage, senderId: shown.senderId } }
          : c,
      )
      return { pendingSenders, chats }
    })
    if (fromFrame && !own) {
      this.sendFrame({ type: 'delivered', chatId: m.chatId, seq: m.seq })
      if (open) this.sendFrame({ type: 'read', chatId: m.chatId, seq: m.seq })
    }
  }

  private dispatch(s: Session, event: ServerEvent): void {
    for (const handler of [...this.frameListeners]) {
      try {
        handler(event)
      } catch (err) {
        console.error('realtime listener failed:', err)
      }
    }
    if (!this.live(s.gen)) return
    switch (event.type) {
      case 'hello':
        s.hello = event
        this.deliverListed(s)
        return
      case 'message':
        return this.onMessage(s, event.message)
      case 'message_update': {
        const m = event.message
        if (m && typeof m.chatId === 'string' && typeof m.id === 'string') {
          this.setMessages(s, (all) => {
            const list = all[m.chatId]
            if (!list || !list.some((x) => x.id === m.id)) return null
            return { ...all, [m.chatId]: list.map((x) => (x.id === m.id ? m : x)) }
          })
        }
        this.requestRefresh()
        return
      }
      case 'error':
        if (event.error === 'banned') void this.signOut()
        return
      case 'receipt':
        return this.onReceipt(s, event)
      case 'chat':
        void this.refreshChats()
        if (typeof event.chatId === 'string') s.mls?.refresh(event.chatId).catch(() => {})
        return
      case 'devices':
        this.set((st) => ({ devicesVersion: st.devicesVersion + 1 }))
        return
      default:
        return
    }
  }

  private onMessage(s: Session, m: Message): void {
    if (!m || typeof m.chatId !== 'string' || typeof m.seq !== 'number') return
    const chat = this.snapshot.chats.find((c) => c.id === m.chatId)
    const open = pushState.openChatId === m.chatId
    const own = this.isOwn(s, m)
    const receipts = (delivered: boolean, read: boolean) => {
      if (own) return
      if (delivered) this.sendFrame({ type: 'delivered', chatId: m.chatId, seq: m.seq })
      if (read) this.sendFrame({ type: 'read', chatId: m.chatId, seq: m.seq })
    }
    if (isMlsKind(m.kind)) {
      s.mls?.sync(m.chatId).catch(() => {})
      // A chat listed as plain whose group was founded after the list was read (a new direct chat,
      // for one): the list is read again, or the chat would open as a plain one.
      if (chat && !chat.mls) this.requestRefresh()
      if (m.kind === 'mls_commit') return
      if (!own && isSealedMls(m)) {
        // Sealed: whose it is shows only once the engine has read it.
        this.set((st) => ({ pendingSenders: this.markPending(st.pendingSenders, [m]) }))
        this.settleSealed(s, m, true)
      } else {
        this.updateEntry(s, m, own, open)
        receipts(true, open)
      }
    } else {
      if (typeof m.id !== 'string') return
      this.setMessages(s, (all) => {
        const list = all[m.chatId] ?? []
        if (list.some((x) => x.id === m.id)) return null
        const rest = m.clientId ? list.filter((x) => x.clientId !== m.clientId) : list
        return { ...all, [m.chatId]: withMessage(rest, m) }
      })
      this.updateEntry(s, m, own, open)
      const kind = chat?.kind
      receipts(kind !== 'channel', open && mayMarkRead(kind ?? 'direct', this.deps.isForeground()))
    }
    if (!chat) this.requestRefresh()
  }

  /**
   * Reports as delivered what reached this device without a realtime frame: messages that came while
   * the app was closed or the connection was down. For every listed chat (not a channel) with unread
   * messages, up to its last message, once; a frame that cannot go out now goes at the next hello.
   */
  private deliverListed(s: Session): void {
    for (const chat of this.snapshot.chats) {
      const seq = chat.lastMessage?.seq
      if (chat.kind === 'channel' || !(chat.unread > 0) || typeof seq !== 'number') continue
      // The user's own message (also one sent sealed from another device, once its sender is known, or
      // while it is not yet) is not reported: receipts are for what others sent.
      if (chat.lastMessage?.senderId === s.userId || (this.snapshot.pendingSenders[chat.id] ?? 0) >= seq) continue
      if ((s.delivered.get(chat.id) ?? 0) >= seq) continue
      if (this.sendFrame({ type: 'delivered', chatId: chat.id, seq })) s.delivered.set(chat.id, seq)
    }
  }

  private onReceipt(s: Session, r: Extract<ServerEvent, { type: 'receipt' }>): void {
    const chat = this.snapshot.chats.find((c) => c.id === r.chatId)
    if (!chat) return
    if (chat.kind === 'group') {
      this.requestRefresh()
      return
    }
    if (chat.kind !== 'direct' || r.userId === s.userId) return
    const up = (old: number | undefined, value: unknown) =>
      typeof value === 'number' && value > (old ?? 0) ? value : (old ?? 0)
    this.set((st) => ({
      chats: st.chats.map((c) =>
        c.id === r.chatId
          ? { ...c, peerDeliveredSeq: up(c.peerDeliveredSeq, r.deliveredSeq), peerReadSeq: up(c.peerReadSeq, r.readSeq) }
          : c,
      ),
    }))
  }

  // ---- receipts ----

  markRead = async (chatId: string): Promise<void> => {
    const s = this.session
    if (!s) return
    const { api } = this.deps
    const chat = this.snapshot.chats.find((c) => c.id === chatId)
    try {
      if (chat?.mls) {
        const engine = s.mls
        if (engine) {
          const seq = await engine.readThrough(chatId)
          if (seq && this.live(s.gen)) {
            await this.sleep(s, engine.receiptDelayMs(chatId, seq, this.deps.random))
            if (this.live(s.gen)) await api.read(chatId, seq)
          }
        }
        void this.refreshChats()
        return
      }
      const last = this.snapshot.messages[chatId]?.at(-1)
      if (!last) return
      await api.read(chatId, last.seq)
      void this.refreshChats()
    } catch {
      // receipts are best-effort
    }
  }

  // ---- settings ----

  setLang = (lang: Lang): void => {
    if (!isLang(lang)) return
    this.set({ lang })
    writeItem(this.deps.storage, KEYS.lang, lang)
    if (this.session) this.deps.api.updateMe({ lang }).catch(() => {})
  }

  setLowData = (on: boolean): void => {
    this.set({ lowData: on })
    writeItem(this.deps.storage, KEYS.lowData, on ? '1' : '0')
  }

  setPendingInvite = (path: string | null): void => this.set({ pendingInvite: path })
  clearPendingInvite = (): void => this.set({ pendingInvite: null })

  /** Ends the session's work without signing out (the page goes away). */
  dispose(): void {
    if (this.restoreTimer !== null) this.deps.clock.clearTimeout(this.restoreTimer)
    this.restoreTimer = null
    const s = this.session
    if (s) {
      s.mls?.device.release()
      this.endSession(s)
    }
  }

  /** The session's outbox, or null without a session (for tests and diagnostics). */
  get outbox(): Outbox<unknown> | null {
    return this.session?.outbox ?? null
  }

  /** The session's last hello frame, or null while offline (for tests and diagnostics). */
  get hello(): ServerEvent | null {
    return this.session?.hello ?? null
  }
}
