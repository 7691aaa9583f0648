// The page's session-wide state outside React: the session, the chat list, cached messages, the
// outbox and uploads, the MLS engine, the realtime connection and its dispatch, language and
// low-data. React reads immutable snapshots through `subscribe` and `getSnapshot`.
//
// Every session has a generation number. Answers, timers and storage writes that belong to an ended
// session are dropped: nothing of a signed-out user is written after the wipe, and nothing of the
// previous user reaches the next user's state.
import type { Api } from '../api/api'
import { MLS_KINDS, type ChatSummary, type ClientFrame, type Message, type Profile, type ServerEvent, type StickerRef } from '../api/contract'
import type { RealtimeConnection } from '../api/realtime'
import type { MediaRef } from '../mls/payload'
import type { MlsHooks } from '../mls/start'
import { mayMarkRead } from '../notifications/reads'
import { FILE_LOST } from '../outbox/items'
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
  CreateOutbox,
  CreateUploads,
  NewOutboxItem,
  OutboxFile,
  OutboxItem,
  OutboxLike,
  SendOutboxItem,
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
  createOutbox: CreateOutbox
  sendOutboxItem: SendOutboxItem
  newClientId: () => string
  createUploads: CreateUploads
  createImportedHistory: CreateImportedHistory
  /** Media receipts still to send from an earlier session (none on the desktop). */
  sendPendingReceipts: (api: Api) => Promise<void>
  isForeground: () => boolean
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
  readonly timers: Set<unknown>
  connection: RealtimeConnection | null
  outbox: OutboxLike | null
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
      delivered: new Map(),
    }
    this.session = s
    this.set({ token, userId })
    void this.startMls(s)
    this.deps.sendPendingReceipts(this.deps.api).catch(() => {})
    this.startOutbox(s)
    if (this.snapshot.chats.length === 0) {
      const cached = readCachedChats(this.deps.storage, userId)
      if (cached) this.set({ chats: cached })
    }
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
    api.token = null
    this.set({ ...EMPTY_SESSION, token: null, userId: null })
  }

  // ---- chat list, profile, messages ----

  refreshChats = async (): Promise<void> => {
    const s = this.session
    if (!s) return
    let list: ChatSummary[]
    try {
      list = await this.deps.api.chats()
    } catch {
      return
    }
    if (!this.live(s.gen) || !Array.isArray(list)) return
    this.set({ chats: list })
    writeItem(this.deps.storage, KEYS.chats(s.userId), JSON.stringify(list))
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
      const me = await this.deps.api.me()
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
      writeItem(this.deps.storage, KEYS.messages(s.userId, chatId), JSON.stringify(list.slice(-MESSAGE_CACHE_SIZE)))
    }
  }

  loadMessages = async (chatId: string): Promise<void> => {
    const s = this.session
    if (!s) return
    if (!this.snapshot.messages[chatId]) {
      const cached = readCachedMessages(this.deps.storage, s.userId, chatId)
      if (cached) {
        this.setMessages(s, (all) => (all[chatId] ? null : { ...all, [chatId]: cached.filter((m) => !isMlsKind(m.kind)) }))
      }
    }
    let answer: Message[]
    try {
      answer = await this.deps.api.messages(chatId)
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
        storage: sessionStorageOf(deps.storage, open),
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
      const outbox = deps.createOutbox(
        {
          load: () => {
            const text = readItem(deps.storage, KEYS.outbox(s.userId))
            try {
              const items: unknown = text === null ? [] : JSON.parse(text)
              return Array.isArray(items) ? (items as OutboxItem[]) : []
            } catch {
              return []
            }
          },
          save: (items) => {
            if (open()) writeItem(deps.storage, KEYS.outbox(s.userId), JSON.stringify(items))
          },
        },
        (item) =>
          deps.sendOutboxItem(item, {
            chatIsMls: (chatId) => this.snapshot.chats.find((c) => c.id === chatId)?.mls,
            mlsEngine: () => (this.live(s.gen) ? s.mls : null),
            uploadSealed: (it) => uploads.uploadSealed(it.clientId, it.file),
            sendPlain: (it) => this.sendPlain(s, uploads, it),
          }),
        (item, value) => {
          if (open()) this.onSent(s, uploads, item, value)
        },
        () => deps.clock.now(),
      )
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

  private async sendPlain(s: Session, uploads: UploadsLike, item: OutboxItem): Promise<Message> {
    const { api } = this.deps
    if (item.sticker) return api.sendSticker(item.chatId, item.sticker, item.clientId)
    if (!item.file) return api.send(item.chatId, item.body ?? '', item.clientId)
    const uploaded = await uploads.uploadFile(item.clientId, item.file, s.blobs.get(item.clientId))
    return api.sendFile(item.chatId, uploaded.fileId, item.clientId, item.body, item.forwardOf)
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
    s.outbox?.wake()
    for (const chat of this.snapshot.chats) if (chat.mls) engine.sync(chat.id).catch(() => {})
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
    this.set((st) => {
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
    })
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
      this.updateEntry(s, m, own, open)
      receipts(true, open)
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

  /** The session's last hello frame, or null while offline (for tests and diagnostics). */
  get hello(): ServerEvent | null {
    return this.session?.hello ?? null
  }
}
