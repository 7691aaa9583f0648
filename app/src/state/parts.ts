// The pieces that the app state creates and drives per session, described by the members it uses:
// the outbox and its send routing, the uploads of one user, and the MLS chat engine. The real
// classes satisfy these shapes structurally; tests hand in fakes that behave the same way.
import type { Api } from '../api/api'
import type { Message } from '../api/contract'
import type { MediaRef, StickerRef } from '../mls/payload'
import type { MlsHooks } from '../mls/start'
import type { PageStorage } from './persistence'

// ---- outbox ----------------------------------------------------------------------------------

import type { NewOutboxItem, OutboxFile, OutboxItem, SendResult as OutboxSendResult } from '../outbox/items'
export type { NewOutboxItem, OutboxFile, OutboxItem } from '../outbox/items'

export type SendResult = OutboxSendResult<unknown>

export interface OutboxStore {
  load(): Promise<OutboxItem[] | null> | OutboxItem[] | null
  save(items: OutboxItem[]): Promise<void> | void
}

export interface OutboxLike {
  init(): Promise<void>
  list(): readonly OutboxItem[]
  subscribe(listener: (items: readonly OutboxItem[]) => void): () => void
  add(item: NewOutboxItem): unknown
  retry(clientId: string): unknown
  drop(clientId: string): unknown
  flush(): unknown
  wake(): unknown
  nextDue(): number | null
  /** Fails the waiting items of chats that a successful chat-list refresh no longer lists. */
  chatsListed?(chatIds: Iterable<string>): unknown
}

export type CreateOutbox = (
  store: OutboxStore,
  sender: (item: OutboxItem) => Promise<SendResult>,
  onSent: (item: OutboxItem, value: unknown) => void,
  now: () => number,
) => OutboxLike

export interface SendHooks {
  chatIsMls(chatId: string): boolean | undefined
  mlsEngine(): ChatEngine | null
  uploadSealed(item: OutboxItem): Promise<MediaRef>
  sendPlain(item: OutboxItem): Promise<Message>
}

export type SendOutboxItem = (item: OutboxItem, hooks: SendHooks) => Promise<SendResult>

// ---- uploads ---------------------------------------------------------------------------------

export interface UploadedFileLike {
  fileId: string
  [member: string]: unknown
}

export interface UploadManagerLike {
  cancel(key: string): Promise<unknown> | unknown
  forget(key: string): Promise<unknown> | unknown
  retainOnly(keys: string[]): Promise<unknown> | unknown
  cancelAll(): Promise<unknown> | unknown
  subscribe(listener: (key: string, fraction: number | null) => void): () => void
}

export interface SealJournalLike {
  load(): Promise<unknown> | unknown
  peek(key: string): unknown
  remove(key: string): Promise<unknown> | unknown
  retainOnly(keys: string[]): Promise<unknown> | unknown
}

export interface UploadsLike {
  manager: UploadManagerLike
  seals: SealJournalLike
  uploadFile(clientId: string, file: OutboxFile, blob?: Blob): Promise<UploadedFileLike>
  uploadSealed(clientId: string, file: OutboxFile | undefined): Promise<MediaRef>
}

export interface UploadsOptions {
  lowData: boolean
  /** End-to-end media sealing: none on the desktop. */
  crypto: null
  /** Where the journals live: the page's storage, closed when the session ends. */
  storage: PageStorage
}

export type CreateUploads = (api: Api, userId: string, options: UploadsOptions) => UploadsLike

// ---- MLS chat engine -------------------------------------------------------------------------

/** A display entry of an MLS chat's history; the state reads only its kind. */
export interface ChatEntryLike {
  seq: number
  kind: string
}

export interface ChatEngine {
  readonly deviceId: string
  readonly device: { release(): void }
  subscribe(listener: (chatId: string) => void): () => void
  sync(chatId: string): Promise<unknown>
  refresh(chatId: string): Promise<unknown>
  readThrough(chatId: string): Promise<number>
  receiptDelayMs(chatId: string, seq: number, random?: () => number): number
  history(chatId: string, limit?: number): Promise<ChatEntryLike[]>
  send(chatId: string, text: string, clientId: string): Promise<Message>
  sendSticker(chatId: string, sticker: StickerRef, clientId: string): Promise<Message>
  sendMedia(chatId: string, media: MediaRef, clientId: string, caption?: string): Promise<Message>
  /** Client ids of own messages being sent. */
  readonly sending?: { has(clientId: string): boolean }
  /** Per chat: the sequence number of this device's last sealed send. */
  readonly ownSealed?: { get(chatId: string): number | undefined }
  /** Whether a message is this device's own: its payload is being sent, or its seq is one of this device's sealed sends. */
  isOwn?(chatId: string, message: Pick<Message, 'seq' | 'clientId'>): boolean
  /** The sender user of a message this device has applied (null: none known); undefined before it is applied. */
  senderOf?(chatId: string, seq: number): Promise<string | null | undefined>
}

export interface StartedMls {
  chats: ChatEngine
  device: unknown
}

/** Brings the user's MLS device up: the engine, or null when MLS is not available. */
export type StartMls = (api: Api, userId: string, hooks: MlsHooks) => Promise<StartedMls | null>
/** Takes it down at sign-out: release, delete the device database, forget the device id. */
export type WipeMls = (engine: ChatEngine | null) => Promise<void>

/** The imported-chat store over a running MLS device, or null where there is none. */
export type CreateImportedHistory = (device: unknown) => unknown
