// What the app state's modules share: the pieces the state runs on (`AppDeps`), the record of one
// signed-in session, and the face of the composition root (`AppStore`) that the modules reach it by.
// The modules meet here only through the faces below, so this file imports none of them.
import type { Api } from '@/platform/api/api'
import type { Message } from '@/platform/api/contract/messages'
import type { ClientFrame, ServerEvent } from '@/platform/api/contract/realtime'
import type { RealtimeConnection } from '@/platform/api/realtime'
import type { Slice } from '@/shared/lib/slice'
import type { UserStorage } from '@/shared/lib/sealed-storage'
import type { MlsHooks } from '@/platform/mls/start'
import type { Outbox } from '@/platform/outbox/outbox'
import type { ChatEngine, ChatEntryLike, CreateImportedHistory, CreateUploads, StartMls, UploadsLike, WipeMls } from './engine-and-uploads'
import type { PageStorage, SecureStore } from './persistence'
import type { Preferences } from './preferences'
import type { ChatListView, MlsView, RealtimeView } from './views'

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

/** The pieces the state runs on; `E` is the MLS engine that `startMls` brings up. */
export interface AppDeps<E extends ChatEngine = ChatEngine> {
  api: Api
  storage: PageStorage
  secure: SecureStore
  clock: Clock
  random: () => number
  connect: Connect
  startMls: StartMls<E>
  wipeMls: WipeMls<E>
  newClientId: () => string
  createUploads: CreateUploads
  createImportedHistory: CreateImportedHistory
  /** Media receipts still to send from an earlier session (none on the desktop). */
  sendPendingReceipts: (api: Api) => Promise<void>
  /** Whether the page is visible (its window shown, not minimised or hidden). */
  isForeground: () => boolean
  /** Calls back each time the page becomes visible; answers the unsubscribe function. */
  onForeground?: (callback: () => void) => () => void
  /**
   * The storage of one user's session: where the texts of the user's caches, outbox and journals are
   * kept (sealed inside the page). Without it the session uses `storage` as it is.
   */
  openUserStorage?: (userId: string) => UserStorage
}

/** Everything one signed-in session owns; dropped as a whole when it ends. */
export interface Session<E extends ChatEngine = ChatEngine> {
  readonly gen: number
  readonly token: string
  readonly userId: string
  /** The user's storage: caches, outbox and journals. */
  readonly storage: UserStorage
  readonly timers: Set<unknown>
  connection: RealtimeConnection | null
  outbox: Outbox<unknown> | null
  /**
   * Settles (never rejects) once the outbox has read what it kept: until then the engine could not
   * tell the user's own messages that were posted but not recorded (their texts are in the outbox).
   */
  outboxLoaded: Promise<void> | null
  uploads: UploadsLike | null
  readonly blobs: Map<string, Blob>
  readonly unsubscribe: (() => void)[]
  refreshTimer: unknown
  cacheTimer: unknown
  mls: E | null
  mlsRetryIndex: number
  mlsFailed: boolean
  mlsTimer: unknown
  mlsRun: number
  hello: ServerEvent | null
  /** The sender the engine told for the latest sealed MLS message of each chat (null: none it knows). */
  readonly sealedSenders: Map<string, { seq: number; sender: string | null }>
  /** Sealed MLS messages (frames, or last messages of a list) met while the engine was not up; settled once it is. */
  sealedWaiting: { m: Message; fromFrame: boolean }[]
  /** Per chat, the highest seq reported delivered. */
  readonly delivered: Map<string, number>
}

/** The composition root as its modules see it: the pieces, the live session and its timers, and the other modules. */
export interface StateRoot<E extends ChatEngine = ChatEngine> {
  readonly deps: AppDeps<E>
  /** The live session, or null when signed out. */
  readonly current: Session<E> | null
  /** Set by sign-out, cleared by sign-in: a device that comes up for the old session is wiped. */
  readonly signedOut: boolean
  /** The session of generation `gen` if it is still the live one. */
  live(gen: number): Session<E> | null
  /** A timer of the session: it does not fire once the session has ended. */
  timer(s: Session<E>, ms: number, fn: () => void): unknown
  cancelTimer(s: Session<E>, handle: unknown): void
  /** Resolves after `ms` within the session; never resolves when the session ends first. */
  sleep(s: Session<E>, ms: number): Promise<void>
  signOut(): Promise<void>
  readonly preferences: Preferences
  readonly chatList: ChatListFace<E>
  readonly outboxes: OutboxesFace<E>
  readonly engine: EngineFace<E>
  readonly realtime: RealtimeFace<E>
}

/** What the other modules call of the chat list (`ChatList`). */
export interface ChatListFace<E extends ChatEngine = ChatEngine> {
  readonly slice: Slice<ChatListView>
  refreshChats(): Promise<void>
  requestRefresh(): void
  addSent(s: Session<E>, chatId: string, m: Message): void
  settleWaiting(s: Session<E>, engineUp: boolean): void
  updateEntry(s: Session<E>, m: Message, own: boolean, seen: boolean): void
  raisePeerReceipts(chatId: string, deliveredSeq: unknown, readSeq: unknown): void
  setMessages(s: Session<E>, update: (m: Readonly<Record<string, Message[]>>) => Record<string, Message[]> | null): void
  isOwn(s: Session<E>, m: Message): boolean
  awaitSender(s: Session<E>, m: Message, applied?: Promise<unknown>): void
  addEntries(chatId: string, added: readonly ChatEntryLike[]): void
  reloadEntries(chatId: string): void
}

/** What the other modules call of the outbox wiring (`OutboxWiring`). */
export interface OutboxesFace<E extends ChatEngine = ChatEngine> {
  hooks(s: Session<E>): MlsHooks
}

/** What the other modules call of the MLS lifecycle (`MlsLifecycle`). */
export interface EngineFace<E extends ChatEngine = ChatEngine> {
  readonly slice: Slice<MlsView<E>>
  online(s: Session<E>): void
}

/** What the other modules call of the realtime dispatch (`RealtimeDispatch`). */
export interface RealtimeFace<E extends ChatEngine = ChatEngine> {
  readonly slice: Slice<RealtimeView>
  sendFrame(frame: ClientFrame): boolean
  deliverListed(s: Session<E>): void
  deliver(s: Session<E>, chatId: string, seq: number): void
}
