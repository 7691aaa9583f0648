// The snapshots of the app state's slices: what each module publishes and the hooks read.
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { Message } from '@/platform/api/contract/messages'
import type { OutboxItem } from '@/platform/outbox/items'
import type { ChatEngine, ChatEntryLike } from './engine-and-uploads'

export type MlsState = 'off' | 'starting' | 'on'

/** Why the MLS device's database could not be read: its key does not open it, or it is damaged. */
export type MlsUnreadable = 'key' | 'damaged'

export interface ChatListView {
  /** The chat list, most recently active first. */
  chats: ChatSummary[]
  /** The chat list has been read from the server in this session; until then it is what was cached. */
  chatListLoaded: boolean
  /**
   * Chat id → seq of a sealed MLS message, in the list or on its way into it, whose sender the engine
   * has not told yet (the server does not know it). Only the engine can say whether it is the user's own.
   */
  pendingSenders: Readonly<Record<string, number>>
  /** Chat id → the messages of a plain chat, ascending by seq. */
  messages: Readonly<Record<string, Message[]>>
  /**
   * Chat id → the display entries of an MLS chat's history, ascending by seq: the newest ones, read
   * once when the chat is loaded, then each row the engine stores as it tells of it. With `messages`
   * this is what a chat shows, whichever road its messages came by (`shownOf`).
   */
  entries: Readonly<Record<string, readonly ChatEntryLike[]>>
}

/** What one chat shows: an MLS chat its display entries, any other chat its server messages. */
export type ChatShown =
  { mls: true; entries: readonly ChatEntryLike[] | undefined } | { mls: false; messages: readonly Message[] | undefined }

/** The one list a chat shows, from the chat-list slice. */
export function shownOf(view: ChatListView, chatId: string, mls: boolean): ChatShown {
  return mls ? { mls: true, entries: view.entries[chatId] } : { mls: false, messages: view.messages[chatId] }
}

export interface MlsView<E extends ChatEngine = ChatEngine> {
  /** The running engine, or null. */
  mls: E | null
  mlsState: MlsState
  /**
   * The device's database could not be read (it was moved aside, not deleted): MLS stays off until the
   * user chooses to start a new device on this desktop. Null otherwise.
   */
  mlsUnreadable: MlsUnreadable | null
  /** Raised on every change the engine reports. */
  mlsVersion: number
  /** Chat id → the newest displayable entry of the chat's history. */
  mlsPreview: Readonly<Record<string, ChatEntryLike>>
  /** The imported-chat store over the running device. */
  importedHistory: unknown
}

export interface RealtimeView {
  /** The connection has said hello since it last opened. */
  online: boolean
  /** Raised by every "devices" frame. */
  devicesVersion: number
}

export interface OutboxView {
  /** The outbox's items, oldest first. */
  pending: OutboxItem[]
  /** Client id → the fraction sent of a running upload. */
  uploadProgress: Readonly<Record<string, number>>
}
