// The pieces that the app state is handed per session, described by the members it uses: the uploads
// of one user and the MLS chat engine. The outbox and its send routing are the state's own (it builds
// the real `Outbox`, `sendOutboxItem` and `plainSender` itself, so that what ships is what is tested).
import type { Api } from '@/platform/api/api'
import type { Message } from '@/platform/api/contract/messages'
import type { MediaRef, StickerRef } from '@/platform/mls/payload'
import type { MlsHooks } from '@/platform/mls/start'
import type { SendRoute } from '@/platform/mls/types'
import type { PageStorage } from './persistence'

// ---- outbox ----------------------------------------------------------------------------------

import type { OutboxFile } from '@/platform/outbox/items'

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

/**
 * What the engine tells with a chat's change: the display entries of the rows it stored (none for a
 * change of status alone). Told without it, a change may have touched the history anywhere.
 */
export interface EngineChangeLike {
  entries: readonly ChatEntryLike[]
}

/** The members of the MLS chat engine that the app state calls. */
export interface ChatEngine {
  readonly deviceId: string
  readonly device: { release(): void }
  subscribe(listener: (chatId: string, change?: EngineChangeLike) => void): () => void
  sync(chatId: string): Promise<unknown>
  /**
   * A realtime frame's MLS message: applied from the frame when it is the chat's next, else the chat
   * is read from its cursor. Without it, the frame's chat is synced.
   */
  take?(message: Message): Promise<unknown>
  refresh(chatId: string): Promise<unknown>
  readThrough(chatId: string): Promise<number>
  receiptDelayMs(chatId: string, seq: number, random?: () => number): number
  history(chatId: string, limit?: number): Promise<ChatEntryLike[]>
  send(chatId: string, text: string, clientId: string, signal?: AbortSignal, route?: SendRoute): Promise<Message>
  sendSticker(chatId: string, sticker: StickerRef, clientId: string, signal?: AbortSignal, route?: SendRoute): Promise<Message>
  sendMedia(chatId: string, media: MediaRef, clientId: string, caption?: string, signal?: AbortSignal, route?: SendRoute): Promise<Message>
  /** Client ids of own messages being sent. */
  readonly sending?: { has(clientId: string): boolean }
  /** Per chat: the sequence number of this device's last sealed send. */
  readonly ownSealed?: { get(chatId: string): number | undefined }
  /** Whether a message is this device's own: its payload is being sent, or its seq is one of this device's sealed sends. */
  isOwn?(chatId: string, message: Pick<Message, 'seq' | 'clientId'>): boolean
  /** The sender user of a message this device has applied (null: none known); undefined before it is applied. */
  senderOf?(chatId: string, seq: number): Promise<string | null | undefined>
}

/**
 * A started engine. The page runs `MlsChats` (../mls/chat-engine), and screens see it as that; the state
 * itself calls only the members of `ChatEngine`, which is what a test's stand-in needs to have.
 */
export interface StartedMls<E extends ChatEngine = ChatEngine> {
  chats: E
  device: unknown
}

/**
 * Brings the user's MLS device up: the engine, or null when MLS is not available. `newDevice`: register
 * a new server device in place of the current one (the user's choice after it could not be read). An
 * error with an `unreadable` reason says the device's database could not be read.
 */
export type StartMls<E extends ChatEngine = ChatEngine> = (
  api: Api,
  userId: string,
  hooks: MlsHooks,
  options?: { newDevice?: boolean },
) => Promise<StartedMls<E> | null>
/** Takes it down at sign-out: release, delete the device database, forget the device id. */
export type WipeMls<E extends ChatEngine = ChatEngine> = (engine: E | null) => Promise<void>

/** The imported-chat store over a running MLS device, or null where there is none. */
export type CreateImportedHistory = (device: unknown) => unknown
