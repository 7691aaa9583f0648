// Shapes shared by the MLS device adapter, the delivery client and the chat engine.
import type { ChatKind, ChatRole } from '@/platform/api/contract/chats'
import type { DeviceRef, EntryKind } from '@/platform/desktop/commands'

/** One stored history entry, with its byte members as bytes. */
export interface HistoryEntry {
  chatId: string
  seq: number
  kind: EntryKind
  senderUserId: string | null
  senderDeviceId: string | null
  sentAtMs: number
  body: Uint8Array
  senderSignatureKey: Uint8Array | null
  sealed: boolean
}

export interface CommitMessages {
  commit: Uint8Array
  welcome: Uint8Array | null
}

/** What the page needs from an MLS device; `DesktopCoreDevice` is the desktop's. */
export interface MlsDevice {
  readonly identity: DeviceRef
  keyPackage(): Promise<Uint8Array>
  signatureKey(): Promise<Uint8Array>
  createGroup(groupId: string): Promise<unknown>
  commitChange(groupId: string, keyPackages: Uint8Array[], removed: DeviceRef[], change: Uint8Array): Promise<CommitMessages>
  discardPendingCommit(groupId: string): Promise<unknown>
  encrypt(groupId: string, plaintext: Uint8Array): Promise<Uint8Array>
  epoch(groupId: string): Promise<number>
  members(groupId: string): Promise<DeviceRef[]>
  exportSecret(groupId: string, label: string, context: Uint8Array, length: number): Promise<Uint8Array>
  exportPendingSecret(groupId: string, label: string, context: Uint8Array, length: number): Promise<Uint8Array>
  isActive(groupId: string): Promise<boolean>
  joinChat(chatId: string, welcome: Uint8Array, throughSeq: number): Promise<null>
  rejoinChat(chatId: string, welcome: Uint8Array, throughSeq: number, epoch: number, members: DeviceRef[]): Promise<null>
  receive(chatId: string, seq: number, sentAtMs: number, message: Uint8Array, sealed: boolean): Promise<HistoryEntry | null>
  commitAccepted(chatId: string, seq: number, sentAtMs: number): Promise<HistoryEntry>
  recordSent(chatId: string, seq: number, sentAtMs: number, body: Uint8Array): Promise<boolean>
  record(
    chatId: string,
    seq: number,
    kind: EntryKind,
    senderUserId: string | null,
    senderDeviceId: string | null,
    sentAtMs: number,
    body: Uint8Array,
  ): Promise<boolean>
  history(chatId: string, beforeSeq: number | null, limit: number): Promise<HistoryEntry[]>
  handledThrough(chatId: string): Promise<number>
  release(): void
}

/** The server's view of a chat's MLS group. */
export interface ChatState {
  /** 0: no group yet. */
  epoch: number
  kind: ChatKind
  role: ChatRole
  devices: DeviceRef[]
  /** The server holds a delivery verifier for the current epoch. */
  deliveryVerifier: boolean
}

/** The answer of device registration; handed whole to the engine's start. */
export interface Registration {
  deviceId: string
  /** Key packages of this device that the server holds. */
  keyPackages: number
  /** Key packages the server wants it to hold. */
  keyPackageStock: number
  [member: string]: unknown
}

export interface ClaimedKeyPackage {
  userId: string
  deviceId: string
  keyPackage: Uint8Array
}

export interface PendingWelcome {
  /** A decimal string, ordered as a big integer. */
  id: string
  chatId: string
  /** Sequence number of the commit that added this device. */
  commitSeq: number
  welcome: Uint8Array
}

export type CommitResult = { accepted: true; seq: number; sentAtMs: number; epoch: number } | { accepted: false; epoch: number }

/**
 * How one send of a message may go, as told by the caller that keeps the message (the outbox). The
 * sealed route cannot see a message that was posted the ordinary way (a sealed post names no sender),
 * so a message whose ordinary post may have reached the server must never be posted sealed after it:
 * the server would store it twice.
 */
export interface SendRoute {
  /** False once an ordinary post of the message may have left: it goes the ordinary way only. */
  sealed: boolean
  /**
   * Awaited before each ordinary post of a message that could go sealed; it keeps, where it lasts,
   * that the message is no longer to go sealed. A rejection stops the post.
   */
  plainPostBegins(): Promise<void>
  /**
   * Runs one post of the message (sealed or ordinary) within the caller's request time-out: the work
   * gets a signal that aborts when the time-out passes or `signal` aborts, and a post that got no
   * answer in time fails like a lost connection, so a hung post holds its chat no longer than a plain
   * chat's post would. Without it a post waits as long as the caller's own signal lets it.
   */
  post?<T>(work: (signal: AbortSignal | undefined) => Promise<T>, signal?: AbortSignal): Promise<T>
}
