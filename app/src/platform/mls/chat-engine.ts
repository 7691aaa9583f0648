// The MLS chat engine: one per signed-in user. It keeps the device's copy of every MLS chat in step
// with the server (reading and applying server messages, founding and joining groups, keeping the
// group's devices equal to the server's list), makes the commits of the member operations, and sends
// the user's messages sealed or plainly. Every operation that touches a chat's group runs in that
// chat's serial queue, so two operations of one chat never interleave their awaits.
import type { Message } from '@/platform/api/contract/messages'
import { fromBase64 } from '@/shared/lib/bytes'
import { DELIVERY_TOKEN_BYTES, DELIVERY_TOKEN_LABEL } from '@/platform/sealed/constants'
import { deliveryTokenContext, deliveryVerifier } from '@/platform/sealed/tokens'
import type { CertificateCheck, ExpectedSender } from '@/platform/sealed/certificate'
import { isMembersChanged, isStaleEpoch, type HttpDelivery } from './delivery'
import {
  decodeNotice,
  decodePayload,
  encodeMedia,
  encodeNotice,
  encodeSticker,
  encodeText,
  type MediaRef,
  type MessagePayload,
  type StickerRef,
} from './payload'
import { commitBodyOf, isUnverified, type CommitChange, type RosterOp } from './commit-change'
import type { MlsEngineOptions } from './start'
import type { ChatState, ClaimedKeyPackage, HistoryEntry, MlsDevice, PendingWelcome, Registration, SendRoute } from './types'
import type { DeviceRef } from '@/platform/desktop/commands'

export const MESSAGE_PAGE = 100
/**
 * What is left to do with a device's answer to a message handed over, once the ones before are done;
 * it resolves with the entry that the message stored, or null when it stored nothing to show.
 */
type Finish = () => Promise<HistoryEntry | null>
const NOTHING_LEFT: Finish = async () => null
export const DEVICES_PER_COMMIT = 50
export const RECEIPT_DELAY_MIN_MS = 5000
export const RECEIPT_DELAY_SPAN_MS = 55000
const KEEP_PASSES = 40
const KEEP_LOST_MAX = 3
const TRIES = 3
const HISTORY_DEFAULT = 200
/** Senders of applied messages kept per chat, newest first, for `senderOf` without a history read. */
const SENDERS_KEPT = 64
/** Messages of a page handed to the device ahead of the answer to the first of them. */
export const APPLY_AHEAD = 32

export type MlsStatus = 'setting_up' | 'ready' | 'removed'
export type MlsErrorCode = 'not_ready' | 'device_removed' | 'unverified_epoch' | 'busy'

/** A refusal of the engine; its message is its code. */
export class MlsError extends Error {
  constructor(readonly code: MlsErrorCode) {
    super(code)
    this.name = 'MlsError'
  }
}

/**
 * What a change notification says about a chat's history: `entries` are the display entries of the
 * rows that the change stored (none for a change of status alone). A notification without it says
 * that the history may have changed in ways the engine did not follow row by row (a join, say).
 */
export interface EngineChange {
  entries: ChatEntry[]
}

/** Frames' messages waiting to be applied together, and the outcome they share. */
interface QueuedTake {
  messages: Message[]
  done: Promise<void>
}

/** What the engine knows of a chat's group from the answers of its own commands. */
interface GroupSeen {
  epoch?: number
  active?: boolean
  /** The delivery token of `epoch`, once exported. */
  token?: Uint8Array
}

/** The delivery service as the engine uses it; `HttpDelivery` is the real one. */
export type MlsDelivery = Pick<
  HttpDelivery,
  | 'uploadKeyPackages'
  | 'chatState'
  | 'found'
  | 'claimKeyPackages'
  | 'claimKeyPackagesForUsers'
  | 'commit'
  | 'registerDeliveryVerifier'
  | 'welcomes'
  | 'ackWelcome'
  | 'reportUnverifiedCommit'
  | 'send'
  | 'messagesAfter'
  | 'migrate'
>

/** The sealed sender as the engine uses it; `SealedSender` is the real one. */
export interface MlsSealed {
  certificate(): string | null
  send(
    chatId: string,
    ciphertext: Uint8Array,
    clientId: string,
    epoch: number,
    deliveryToken: Uint8Array,
    signal?: AbortSignal,
  ): Promise<Message | null>
  check(certificate: unknown, expected: ExpectedSender): Promise<CertificateCheck | null>
}

export interface MlsChatsOptions {
  device: MlsDevice
  delivery: MlsDelivery
  userId: string
  deviceId: string
  sealed?: MlsSealed | null
  devicesPerCommit?: number
  unsentText?: (clientId: string) => string | null
  unsentMedia?: (clientId: string, fileId: string) => MediaRef | null
  unsentSticker?: (clientId: string) => StickerRef | null
  secretText?: (chatId: string, message: Message) => string | null
}

interface EntryBase {
  seq: number
  sentAt: number
  senderId: string | null
  mine: boolean
  certified?: boolean
  uncertifiedSealed?: boolean
}

/** One display entry of a chat's history. */
export type ChatEntry = EntryBase &
  (
    | { kind: 'text'; text: string }
    | { kind: 'sticker'; sticker: StickerRef }
    | { kind: 'media'; media: MediaRef; caption?: string }
    | { kind: 'unsupported' }
    | { kind: 'undecryptable' }
    | { kind: 'removed' }
    | { kind: 'migrated' }
    | { kind: 'unverified_change' }
    | { kind: 'members_added' | 'members_removed' | 'devices_added' | 'devices_removed'; userIds: string[] }
    | { kind: 'member_left' }
    | { kind: 'role_changed'; userId: string; role: string }
  )

export interface CommitInput {
  keyPackages: ClaimedKeyPackage[]
  removed: DeviceRef[]
  roster?: RosterOp
}

export interface KeepOptions {
  state?: ChatState
  repair?: boolean
  removeStale?: boolean
}

const sameDevice = (a: DeviceRef, b: DeviceRef) => a.userId === b.userId && a.deviceId === b.deviceId
const hasDevice = (list: DeviceRef[], d: DeviceRef) => list.some((x) => sameDevice(x, d))
const textOf = (err: unknown): string => {
  if (typeof err === 'string') return err
  const m = typeof err === 'object' && err !== null ? (err as { message?: unknown }).message : undefined
  return typeof m === 'string' ? m : String(err)
}
/** A string member of a thrown error object (`code`, `mlsCode`): the core's errors are told apart by these, never by text. */
const codeOf = (err: unknown, key: 'code' | 'mlsCode'): string | undefined => {
  const v = typeof err === 'object' && err !== null ? (err as Record<string, unknown>)[key] : undefined
  return typeof v === 'string' ? v : undefined
}
/**
 * A failure of this device's database rather than of the welcome or message: a storage error that a
 * later try may cure, or a damaged database, which takes no more writes until it is replaced. Either
 * way what the server holds stays there for later. The code "storage" is also an operating-system
 * failure of the shell, which is local all the same.
 */
const isDeviceStorageFailure = (err: unknown): boolean => {
  const code = codeOf(err, 'code')
  return code === 'database_damaged' || code === 'storage'
}
const statusOf = (err: unknown): number | undefined => {
  const s = typeof err === 'object' && err !== null ? (err as { status?: unknown }).status : undefined
  return typeof s === 'number' ? s : undefined
}
/** A server answer that says for certain the request was not carried out. */
const isDefiniteRefusal = (err: unknown) => {
  const s = statusOf(err)
  return s !== undefined && s >= 400 && s < 500
}
/** The core's refusal to encrypt while received proposals wait for a commit: a commit of this device cures it. */
const isProposalsPending = (err: unknown) => codeOf(err, 'code') === 'protocol' && codeOf(err, 'mlsCode') === 'proposals_pending'
const timeOf = (iso: string) => {
  const ms = Date.parse(iso)
  return Number.isNaN(ms) ? 0 : ms
}
const EMPTY = new Uint8Array()

export class MlsChats {
  readonly device: MlsDevice
  readonly deviceId: string
  readonly userId: string
  readonly batch: number

  private readonly delivery: MlsDelivery
  private readonly sealed: MlsSealed | null
  private readonly hooks: Required<Pick<MlsChatsOptions, 'unsentText' | 'unsentMedia' | 'unsentSticker' | 'secretText'>>

  private readonly queues = new Map<string, Promise<void>>()
  private readonly queuedSyncs = new Map<string, Promise<MlsStatus>>()
  /** Per chat id: the take that is queued and not started, which later frames of the chat join. */
  private readonly queuedTakes = new Map<string, QueuedTake>()
  private readonly statuses = new Map<string, MlsStatus>()
  private readonly listeners = new Set<(chatId: string, change?: EngineChange) => void>()
  /**
   * Per chat: the handled-through cursor as this engine last learnt it, never above the device's
   * own (the device's cursor only moves forward, and this follows it only from its answers).
   */
  private readonly cursors = new Map<string, number>()
  /**
   * Per chat: the group's epoch, whether this device is active in it, and the epoch's delivery token,
   * as the answers of this engine's commands left them. The group changes only through this engine's
   * commands, each of which updates or forgets it; a failure in the chat's queue forgets it whole.
   */
  private readonly groups = new Map<string, GroupSeen>()
  /** Per chat: the senders of the messages this engine applied lately, by seq (null: none known). */
  private readonly senders = new Map<string, Map<number, string | null>>()
  /** Payload bytes of own messages being sent, by client id. */
  readonly sending = new Map<string, Uint8Array>()
  /**
   * Sends that the server took after their caller had given them up (its time-out passed), by client
   * id: the caller's retry of the same message is answered with them instead of posting again.
   */
  private readonly lateSends = new Map<string, Message>()
  /** Client ids whose encryption a commit of this device already tried to cure: one such commit per message. */
  private readonly cured = new Set<string>()
  /** The seq of this device's last sealed send, by chat. */
  readonly ownSealed = new Map<string, number>()
  /** Every seq this device sent sealed in this session, by chat. */
  readonly ownSealedSeqs = new Map<string, Set<number>>()
  readonly unverifiedEpochs = new Map<string, number>()
  readonly unverifiedRestored = new Set<string>()
  readonly pendingReports = new Map<string, Set<number>>()
  /**
   * Commits whose post ended without a definite answer, by chat: the epoch they were made on. The
   * device keeps such a commit pending until reading the chat shows whether the server took it.
   */
  readonly unsettled = new Map<string, number>()

  constructor(options: MlsChatsOptions) {
    this.device = options.device
    this.delivery = options.delivery
    this.userId = options.userId
    this.deviceId = options.deviceId
    this.sealed = options.sealed ?? null
    this.batch = Math.max(1, options.devicesPerCommit ?? DEVICES_PER_COMMIT)
    this.hooks = {
      unsentText: options.unsentText ?? (() => null),
      unsentMedia: options.unsentMedia ?? (() => null),
      unsentSticker: options.unsentSticker ?? (() => null),
      secretText: options.secretText ?? (() => null),
    }
  }

  private get me(): DeviceRef {
    return { userId: this.userId, deviceId: this.deviceId }
  }

  // ---- frame ----

  subscribe(listener: (chatId: string, change?: EngineChange) => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  status(chatId: string): MlsStatus | undefined {
    return this.statuses.get(chatId)
  }

  changed(chatId: string, change?: EngineChange): void {
    for (const l of [...this.listeners]) {
      try {
        l(chatId, change)
      } catch {
        // A listener's failure is its own.
      }
    }
  }

  setStatus(chatId: string, status: MlsStatus): MlsStatus {
    if (this.statuses.get(chatId) !== status) {
      this.statuses.set(chatId, status)
      this.changed(chatId, { entries: [] })
    }
    return status
  }

  /** Runs `task` once the chat's previous task settled; one failure never blocks later tasks. */
  serial<T>(chatId: string, task: () => Promise<T>): Promise<T> {
    const previous = this.queues.get(chatId) ?? Promise.resolve()
    const run = previous.then(task).catch((err: unknown) => {
      // A failed operation may have left the group or the cursor anywhere: the next one asks the device.
      this.forget(chatId)
      throw err
    })
    const tail = run.then(
      () => {},
      () => {},
    )
    this.queues.set(chatId, tail)
    void tail.then(() => {
      if (this.queues.get(chatId) === tail) this.queues.delete(chatId)
    })
    return run
  }

  sync(chatId: string): Promise<MlsStatus> {
    const queued = this.queuedSyncs.get(chatId)
    if (queued) return queued
    const promise = this.serial(chatId, () => {
      this.queuedSyncs.delete(chatId)
      return this.syncNow(chatId)
    })
    this.queuedSyncs.set(chatId, promise)
    return promise
  }

  async refresh(chatId: string): Promise<MlsStatus> {
    await this.acceptWelcomes()
    return this.sync(chatId)
  }

  async migrate(chatId: string): Promise<MlsStatus> {
    await this.delivery.migrate(chatId)
    return this.refresh(chatId)
  }

  /** The chat's handled-through cursor: as last learnt, else asked of the device. */
  async readThrough(chatId: string): Promise<number> {
    const known = this.cursors.get(chatId)
    if (known !== undefined) return known
    return this.cursorFrom(chatId, await this.device.handledThrough(chatId))
  }

  /**
   * A realtime frame's message. The next message of a chat that this engine has read is applied from
   * the frame itself, one command and no server read; a message already handled is left; anything
   * else (a gap before it, a chat not read yet, a commit, a notice, work left from a failure) reads
   * the chat from its cursor, as a sync does. Whatever the road, the stored history is the same.
   * Frames of one chat that arrive while its take waits in the queue join that take: their messages
   * go to the device together, each handed over without waiting for the answer to the one before, so
   * a chat busy with its own sends holds a burst of frames for one round trip, not one each.
   */
  take(m: Message): Promise<void> {
    const chatId = m.chatId
    const queued = this.queuedSyncs.get(chatId)
    if (queued) return queued.then(() => {})
    if (m.kind !== 'mls' || typeof m.seq !== 'number') return this.sync(chatId).then(() => {})
    const waiting = this.queuedTakes.get(chatId)
    if (waiting) {
      waiting.messages.push(m)
      return waiting.done
    }
    const take: QueuedTake = { messages: [m], done: Promise.resolve() }
    this.queuedTakes.set(chatId, take)
    take.done = this.serial(chatId, async () => {
      this.queuedTakes.delete(chatId)
      const h = this.cursors.get(chatId)
      const status = this.statuses.get(chatId)
      const steady =
        h !== undefined &&
        (status === 'ready' || status === 'setting_up') &&
        this.groups.get(chatId)?.active === true &&
        !this.unsettled.has(chatId)
      if (!steady) return void (await this.syncNow(chatId))
      // The messages that follow the cursor without a gap; one after a gap reads the chat.
      const run: Message[] = []
      let gap = false
      for (const x of [...take.messages].sort((p, q) => p.seq - q.seq)) {
        const next = h + 1 + run.length
        if (x.seq < next) continue
        if (x.seq > next) {
          gap = true
          break
        }
        run.push(x)
      }
      const stored: HistoryEntry[] = []
      let taken = 0
      try {
        await this.applyInOrder(chatId, run, (entry) => {
          this.advanced(chatId, run[taken++]!.seq)
          if (entry) stored.push(entry)
        })
      } catch {
        // Not stored (a storage failure, a group the device lost): the chat is read as a sync reads it,
        // after the rows stored before the failure are shown.
        if (stored.length > 0) this.changed(chatId, { entries: await this.display(stored) })
        this.forget(chatId)
        return void (await this.syncNow(chatId))
      }
      if (stored.length > 0) this.changed(chatId, { entries: await this.display(stored) })
      if (gap) await this.syncNow(chatId)
    })
    return take.done
  }

  /**
   * True for a server message that this device sent in this session: its payload is still being
   * sent, or its seq is one of the device's own sealed sends. A sealed message carries no sender, so
   * this is how its realtime frame is told apart from other people's messages.
   */
  isOwn(chatId: string, message: Pick<Message, 'seq' | 'clientId'>): boolean {
    return this.sending.has(message.clientId) || (this.ownSealedSeqs.get(chatId)?.has(message.seq) ?? false)
  }

  /**
   * Who sent a server message, once this device has applied it: its entry's sender user, or null
   * when the entry has none (a message it could not read, or one it skipped). Undefined while the
   * message is not applied yet. A sealed message names no sender on the server; only this shows it.
   */
  async senderOf(chatId: string, seq: number): Promise<string | null | undefined> {
    const kept = this.senders.get(chatId)
    if (kept?.has(seq)) return kept.get(seq)
    const [entry] = await this.device.history(chatId, seq + 1, 1)
    if (entry && entry.seq === seq) return entry.senderUserId
    return (await this.device.handledThrough(chatId)) >= seq ? null : undefined
  }

  receiptDelayMs(chatId: string, seq: number, random: () => number = Math.random): number {
    return this.ownSealed.get(chatId) === seq ? RECEIPT_DELAY_MIN_MS + random() * RECEIPT_DELAY_SPAN_MS : 0
  }

  async hasGroup(chatId: string): Promise<boolean> {
    try {
      await this.epochOf(chatId)
      return true
    } catch (err) {
      if (codeOf(err, 'code') === 'unknown_group') return false
      throw err
    }
  }

  // ---- what the answers told of a chat ----

  /** Forgets what the answers told of the chat's group and cursor: the next use asks the device. */
  private forget(chatId: string): void {
    this.cursors.delete(chatId)
    this.groups.delete(chatId)
  }

  private group(chatId: string): GroupSeen {
    let g = this.groups.get(chatId)
    if (!g) this.groups.set(chatId, (g = {}))
    return g
  }

  /** The group's epoch: as the last answer left it, else asked (`core_epoch`). */
  async epochOf(chatId: string): Promise<number> {
    const known = this.groups.get(chatId)?.epoch
    if (known !== undefined) return known
    const epoch = await this.device.epoch(chatId)
    this.setEpoch(chatId, epoch)
    return epoch
  }

  /** Whether this device is active in the chat's group: as the last answer left it, else asked. */
  async activeIn(chatId: string): Promise<boolean> {
    const known = this.groups.get(chatId)?.active
    if (known !== undefined) return known
    const active = await this.device.isActive(chatId)
    this.group(chatId).active = active
    return active
  }

  private setEpoch(chatId: string, epoch: number): void {
    const g = this.group(chatId)
    if (g.epoch !== epoch) delete g.token
    g.epoch = epoch
  }

  /** What a stored entry tells of the group: a commit's new epoch, or the device's removal. */
  private learnFrom(chatId: string, entry: HistoryEntry): void {
    if (entry.kind === 'commit') {
      const epoch = commitBodyOf(entry.body)?.epoch
      if (typeof epoch === 'number') this.setEpoch(chatId, epoch)
      else this.groups.delete(chatId)
    } else if (entry.kind === 'removed') {
      this.groups.set(chatId, { active: false })
    } else if (entry.kind === 'undecryptable') {
      // A message that could not be processed changed nothing, but nothing is taken for granted then.
      this.groups.delete(chatId)
    }
    this.rememberSender(chatId, entry.seq, entry.kind === 'undecryptable' ? null : entry.senderUserId)
  }

  private rememberSender(chatId: string, seq: number, sender: string | null): void {
    let kept = this.senders.get(chatId)
    if (!kept) this.senders.set(chatId, (kept = new Map()))
    kept.set(seq, sender)
    if (kept.size > SENDERS_KEPT) kept.delete(kept.keys().next().value!)
  }

  /** Takes the device's cursor as answered. */
  private cursorFrom(chatId: string, cursor: number): number {
    this.cursors.set(chatId, cursor)
    return cursor
  }

  /**
   * The row at `seq` was stored (or found stored): a cursor right before it moves over it. Rows stored
   * beyond it earlier may have moved the device's cursor further; this one stays behind then, which
   * costs at most a repeated command that the device answers as handled.
   */
  private advanced(chatId: string, seq: number): void {
    const h = this.cursors.get(chatId)
    if (h !== undefined && seq === h + 1) this.cursors.set(chatId, seq)
  }

  // ---- reading and applying ----

  async syncNow(chatId: string): Promise<MlsStatus> {
    let s = await this.delivery.chatState(chatId)
    if (await this.hasGroup(chatId)) {
      if (!(await this.activeIn(chatId))) await this.joinFromWelcome(chatId)
    } else if (s.epoch === 0 && (await this.delivery.found(chatId))) {
      await this.device.createGroup(chatId)
      this.groups.set(chatId, { epoch: 0, active: true })
      this.changed(chatId, { entries: [] })
    } else {
      await this.joinFromWelcome(chatId)
    }
    if (!(await this.hasGroup(chatId))) return this.setStatus(chatId, 'setting_up')

    await this.readForward(chatId)
    await this.settleUnsettled(chatId)
    await this.sendPendingReports(chatId)
    if (!(await this.activeIn(chatId))) return this.setStatus(chatId, 'removed')

    s = await this.keepDevicesInStep(chatId, { state: s })
    if (!(await this.activeIn(chatId))) return this.setStatus(chatId, 'removed')
    // A device that left (or was dropped by the server) stays removed until the server lists it again.
    if (!hasDevice(s.devices, this.me)) return this.setStatus(chatId, 'removed')

    const epoch = await this.epochOf(chatId)
    if (!s.deliveryVerifier && epoch === s.epoch && epoch > 0) {
      const token = await this.deliveryToken(chatId, false)
      await this.delivery.registerDeliveryVerifier(chatId, epoch, deliveryVerifier(token))
    }

    const members = await this.device.members(chatId)
    const memberUsers = new Set(members.map((m) => m.userId))
    const others = s.devices.filter((d) => d.userId !== this.userId)
    let settingUp: boolean
    if (s.kind === 'direct') settingUp = others.some((d) => !memberUsers.has(d.userId))
    else settingUp = others.length > 0 && !members.some((m) => m.userId !== this.userId)
    // A ready chat whose group this device founded without a commit yet (no device to add had a key
    // package): the server holds no group until a first commit and refuses every message at epoch 0.
    // An empty commit founds it there; devices that come later are added by later commits.
    if (!settingUp && (await this.epochOf(chatId)) === 0) {
      if ((await this.commitChange(chatId, { keyPackages: [], removed: [] })) === 'lost') await this.readForward(chatId)
    }
    return this.setStatus(chatId, settingUp ? 'setting_up' : 'ready')
  }

  /**
   * Reads and applies the chat's server messages after the cursor, in pages. A page that leaves the
   * cursor where it was (a seq the server no longer lists) does not stop reading: the next page
   * starts after the last seq fetched, so one missing seq never freezes the chat. Reading is one
   * pipeline: as soon as a full page arrives the page after it is asked for, and its messages are
   * handed to the device while the device still works through the end of the page before
   * (`applyInOrder`), so a long catch-up waits neither for the network nor for the device's last
   * answers at a page's end. Reading stops at a page that is not full, at the bound, or at a page
   * that does not get past the seq it was asked after.
   */
  async readForward(chatId: string, through = Number.POSITIVE_INFINITY): Promise<void> {
    const h = this.cursorFrom(chatId, await this.device.handledThrough(chatId))
    if (h >= through) return
    let applied = false
    const stored: HistoryEntry[] = []
    // The cursor is asked for right after the last hand-over: the device answers it after the
    // messages, so its answer follows theirs instead of costing a round trip of its own.
    let cursor: Promise<number> | null = null
    try {
      await this.applyInOrder(
        chatId,
        this.pagesAfter(chatId, h, through),
        (entry) => {
          applied = true
          if (entry) stored.push(entry)
        },
        () => {
          cursor = this.device.handledThrough(chatId)
          cursor.catch(() => {})
        },
      )
      this.cursorFrom(chatId, await (cursor ?? this.device.handledThrough(chatId)))
    } finally {
      if (applied) this.changed(chatId, { entries: await this.display(stored).catch(() => []) })
    }
  }

  /**
   * The server's messages after `after` up to `through`, page by page. The page after a full one is
   * asked for as soon as the full one arrives, before it is handed on; a page fetched ahead that is
   * never read (applying failed) has its failure dropped with it.
   */
  private async *pagesAfter(chatId: string, after: number, through: number): AsyncGenerator<Message[]> {
    let next: Promise<Message[]> | null = this.delivery.messagesAfter(chatId, after, MESSAGE_PAGE)
    while (next) {
      const page: Message[] = await next
      next = null
      const kept = page.filter((m) => m.seq <= through)
      const last = page.length > 0 ? page[page.length - 1]!.seq : after
      const full = page.length === MESSAGE_PAGE && kept.length === page.length
      if (full && last < through && last > after) {
        next = this.delivery.messagesAfter(chatId, last, MESSAGE_PAGE)
        next.catch(() => {})
      }
      after = last
      yield kept
    }
  }

  /**
   * Applies messages in their order, from a list or from pages as they come. The device runs its
   * commands in the order they arrive, so each message is handed over without waiting for the answer
   * to the one before it (up to APPLY_AHEAD ahead, across pages); the answers are taken up in order,
   * `applied` after each. After a failure (of a message, or of fetching a page) nothing more is handed
   * over, the messages already handed over settle (the device applies them after the failed one, as
   * the next read would), and the first failure is thrown. `handedOver` runs once every message was
   * handed over without a failure seen, before the last answers are taken up.
   */
  async applyInOrder(
    chatId: string,
    messages: Message[] | AsyncIterable<Message[]>,
    applied: (entry: HistoryEntry | null) => void = () => {},
    handedOver: () => void = () => {},
  ): Promise<void> {
    const ahead: { clientId: string | undefined; finish: Promise<Finish> }[] = []
    const failed: { error: unknown }[] = []
    const takeUpFirst = async () => {
      const first = ahead.shift()!
      try {
        const finish = await first.finish
        if (failed.length > 0) return
        applied(await finish())
      } catch (error) {
        if (failed.length === 0) failed.push({ error })
      }
    }
    const handOverAll = async (page: readonly Message[]) => {
      for (const m of page) {
        // Recording an own message takes its payload out of `sending`: a message of the same client id
        // waits until that is done, as it did when each message waited for the one before.
        const sameClient = () => !!m.clientId && ahead.some((a) => a.clientId === m.clientId)
        // A full window is taken up to half before more go: the next messages then go in one burst,
        // which the device receives as one write and stores in fuller batches, while the half still
        // handed over keeps it busy.
        if (ahead.length >= APPLY_AHEAD) while (failed.length === 0 && ahead.length > APPLY_AHEAD / 2) await takeUpFirst()
        while (failed.length === 0 && sameClient()) await takeUpFirst()
        if (failed.length > 0) return
        const finish = this.handOver(chatId, m)
        finish.catch(() => {})
        ahead.push({ clientId: m.clientId, finish })
      }
    }
    // A page that could not be fetched stops the hand-overs, but the messages handed over before it
    // are taken up as usual (their entries are shown); a failed message is thrown before it.
    let unread: { error: unknown } | null = null
    if (Array.isArray(messages)) {
      await handOverAll(messages)
    } else {
      try {
        for await (const page of messages) {
          await handOverAll(page)
          if (failed.length > 0) break
        }
      } catch (error) {
        unread = { error }
      }
    }
    if (failed.length === 0 && !unread) handedOver()
    while (ahead.length > 0) await takeUpFirst()
    if (failed.length > 0) throw failed[0]!.error
    if (unread) throw unread.error
  }

  /** Applies one message; answers the entry it stored for display, or null. */
  async apply(chatId: string, m: Message): Promise<HistoryEntry | null> {
    return (await this.handOver(chatId, m))()
  }

  /**
   * Hands one message to the device (the command is sent before the first await) and resolves, once
   * the device answered, with what is left to do with the answer.
   */
  async handOver(chatId: string, m: Message): Promise<Finish> {
    const sentAtMs = timeOf(m.createdAt)
    // A row the page records itself: the entry it stored is known without reading it back.
    const recorded = (entry: Omit<HistoryEntry, 'chatId' | 'seq' | 'sentAtMs' | 'senderSignatureKey' | 'sealed'>) =>
      this.device
        .record(chatId, m.seq, entry.kind, entry.senderUserId, entry.senderDeviceId, sentAtMs, entry.body)
        .then((stored): Finish => {
          if (!stored || entry.kind === 'skipped') return NOTHING_LEFT
          const made: HistoryEntry = { ...entry, chatId, seq: m.seq, sentAtMs, senderSignatureKey: null, sealed: false }
          return async () => made
        })
    const skip = () => recorded({ kind: 'skipped', senderUserId: null, senderDeviceId: null, body: EMPTY })
    if (m.kind === 'mls_migrated') {
      if (m.deletedAt) return skip()
      return recorded({ kind: 'notice', senderUserId: null, senderDeviceId: null, body: encodeNotice({ notice: 'migrated' }) })
    }
    if (m.deletedAt || !m.body) return skip()
    switch (m.kind as string) {
      case 'mls': {
        const ownOrSealed = m.senderId === this.userId || m.senderId === null
        const payload = ownOrSealed ? this.unsentPayload(m.clientId, m.attachment?.fileId ?? null) : null
        if (payload) {
          const stored = await this.device.recordSent(chatId, m.seq, sentAtMs, payload)
          return async () => {
            this.sending.delete(m.clientId)
            this.rememberSender(chatId, m.seq, this.userId)
            return stored ? this.ownEntry(chatId, m.seq, sentAtMs, payload) : null
          }
        }
        return this.handOverReceived(chatId, m, sentAtMs, m.senderId === null)
      }
      case 'mls_commit':
        return this.handOverReceived(chatId, m, sentAtMs, false)
      case 'e2e': {
        const text = this.hooks.secretText(chatId, m)
        if (text === null) return skip()
        return recorded({ kind: 'message', senderUserId: m.senderId, senderDeviceId: null, body: encodeText(text) })
      }
      default:
        return skip()
    }
  }

  unsentPayload(clientId: string | undefined, fileId: string | null): Uint8Array | null {
    if (!clientId) return null
    const known = this.sending.get(clientId)
    if (known) return known
    try {
      if (fileId) {
        const media = this.hooks.unsentMedia(clientId, fileId)
        return media ? encodeMedia(media) : null
      }
      const text = this.hooks.unsentText(clientId)
      if (text !== null) return encodeText(text)
      const sticker = this.hooks.unsentSticker(clientId)
      return sticker ? encodeSticker(sticker) : null
    } catch {
      // An outbox item that no longer makes a valid payload: the message is received instead.
      return null
    }
  }

  async receive(chatId: string, m: Message, sentAtMs: number, sealed: boolean): Promise<HistoryEntry | null> {
    return (await this.handOverReceived(chatId, m, sentAtMs, sealed))()
  }

  /** The entry `core_record_sent` stores for this device's own message. */
  private ownEntry(chatId: string, seq: number, sentAtMs: number, body: Uint8Array): HistoryEntry {
    return {
      chatId,
      seq,
      kind: 'message',
      senderUserId: this.userId,
      senderDeviceId: this.deviceId,
      sentAtMs,
      body,
      senderSignatureKey: null,
      sealed: false,
    }
  }

  private async handOverReceived(chatId: string, m: Message, sentAtMs: number, sealed: boolean): Promise<Finish> {
    let bytes: Uint8Array
    try {
      bytes = fromBase64(m.body)
    } catch {
      bytes = EMPTY
    }
    const entry = await this.device.receive(chatId, m.seq, sentAtMs, bytes, sealed)
    return async () => {
      if (!entry) return null
      this.learnFrom(chatId, entry)
      if (entry.kind === 'removed') this.setStatus(chatId, 'removed')
      if (entry.kind === 'commit') {
        const body = commitBodyOf(entry.body)
        if (body && isUnverified(entry, body, this.me)) {
          this.unverifiedEpochs.set(chatId, body.epoch)
          await this.report(chatId, m.seq)
        }
      }
      return entry
    }
  }

  // ---- commits and the device roster ----

  async start(reg: Registration): Promise<void> {
    if (reg.keyPackages < reg.keyPackageStock / 2) {
      const packages: Uint8Array[] = []
      for (let i = reg.keyPackages; i < reg.keyPackageStock; i++) packages.push(await this.device.keyPackage())
      if (packages.length > 0) await this.delivery.uploadKeyPackages(packages)
    }
    await this.acceptWelcomes()
  }

  /**
   * The delivery token of the pending commit's epoch, or of the current epoch; the current epoch's is
   * exported once and kept (in memory) until the epoch moves.
   */
  async deliveryToken(chatId: string, pending: boolean): Promise<Uint8Array> {
    const context = deliveryTokenContext(chatId)
    if (pending) return this.device.exportPendingSecret(chatId, DELIVERY_TOKEN_LABEL, context, DELIVERY_TOKEN_BYTES)
    const epoch = await this.epochOf(chatId)
    const kept = this.groups.get(chatId)
    if (kept?.epoch === epoch && kept.token) return kept.token
    const token = await this.device.exportSecret(chatId, DELIVERY_TOKEN_LABEL, context, DELIVERY_TOKEN_BYTES)
    const g = this.groups.get(chatId)
    if (g?.epoch === epoch) g.token = token
    return token
  }

  async commitChange(chatId: string, input: CommitInput): Promise<'accepted' | 'lost'> {
    await this.settleUnsettled(chatId)
    const change: CommitChange = {
      v: 1,
      added: input.keyPackages.map((k) => k.deviceId),
      removed: input.removed.map((d) => d.deviceId),
      ...(input.roster ? { roster: input.roster } : {}),
    }
    const epoch = await this.epochOf(chatId)
    const made = await this.device.commitChange(
      chatId,
      input.keyPackages.map((k) => k.keyPackage),
      input.removed,
      new TextEncoder().encode(JSON.stringify(change)),
    )
    let result
    try {
      const verifier = deliveryVerifier(await this.deliveryToken(chatId, true))
      result = await this.delivery.commit(chatId, epoch, made.commit, made.welcome, change.added, verifier)
    } catch (err) {
      if (isDefiniteRefusal(err)) {
        await this.device.discardPendingCommit(chatId)
        throw err
      }
      // No definite answer: the server may have stored the commit. Keep it pending and read on; the
      // device merges it when it comes back, or another member's commit supersedes it.
      this.unsettled.set(chatId, epoch)
      const outcome = await this.settleUnsettled(chatId).catch(() => 'unknown' as const)
      if (outcome === 'accepted' || outcome === 'lost') return outcome
      throw err
    }
    if (!result.accepted) {
      await this.device.discardPendingCommit(chatId)
      this.groups.delete(chatId)
      return 'lost'
    }
    const entry = await this.device.commitAccepted(chatId, result.seq, result.sentAtMs)
    this.learnFrom(chatId, entry)
    this.advanced(chatId, entry.seq)
    this.changed(chatId, { entries: await this.display([entry]) })
    return 'accepted'
  }

  /**
   * Settles a commit left pending by a post without answer: reads the chat forward, then decides
   * from the epochs. The device's epoch past the commit's means the commit came back (accepted) or
   * another one superseded it (lost); the server still at the commit's epoch means it never took
   * it, so it is discarded. Answers 'none' when there was nothing to settle, 'unknown' when the
   * server moved on but this device could not yet read up to it.
   */
  private async settleUnsettled(chatId: string): Promise<'none' | 'accepted' | 'lost' | 'discarded' | 'unknown'> {
    const epoch = this.unsettled.get(chatId)
    if (epoch === undefined) return 'none'
    await this.readForward(chatId)
    const now = await this.epochOf(chatId)
    if (now > epoch) {
      this.unsettled.delete(chatId)
      const newest = await this.device.history(chatId, null, 20)
      const own = newest.find((e) => {
        if (e.kind !== 'commit' || e.senderUserId !== this.userId || e.senderDeviceId !== this.deviceId) return false
        return commitBodyOf(e.body)?.epoch === epoch + 1
      })
      if (own) return 'accepted'
      // Superseded by another member's commit: make sure nothing of the own one stays pending.
      await this.device.discardPendingCommit(chatId)
      return 'lost'
    }
    const state = await this.delivery.chatState(chatId)
    if (state.epoch === epoch) {
      await this.device.discardPendingCommit(chatId)
      this.unsettled.delete(chatId)
      return 'discarded'
    }
    return 'unknown'
  }

  async keepDevicesInStep(chatId: string, options: KeepOptions = {}): Promise<ChatState> {
    let s = options.state ?? (await this.delivery.chatState(chatId))
    const noKeyPackage = new Set<string>()
    let lost = 0
    for (let pass = 0; pass < KEEP_PASSES; pass++) {
      if (!hasDevice(s.devices, this.me) || !(await this.activeIn(chatId))) break
      const free = options.repair === true || s.kind !== 'group' || s.role !== 'member'
      const members = await this.device.members(chatId)
      const toRemove = members.filter((m) => !hasDevice(s.devices, m) && (m.userId === this.userId || free || options.removeStale === true))
      const toAdd = s.devices.filter((d) => !hasDevice(members, d) && !noKeyPackage.has(d.deviceId) && (d.userId === this.userId || free))
      if (toRemove.length === 0 && toAdd.length === 0) break
      const removals = toRemove.slice(0, this.batch)
      const additions = toAdd.slice(0, this.batch - removals.length)
      let packages: ClaimedKeyPackage[] = []
      if (additions.length > 0) {
        const claimed = await this.delivery.claimKeyPackages(
          chatId,
          additions.map((d) => d.deviceId),
        )
        packages = claimed.filter((k) => additions.some((d) => sameDevice(d, k)))
        for (const d of additions) if (!packages.some((k) => sameDevice(d, k))) noKeyPackage.add(d.deviceId)
      }
      if (removals.length === 0 && packages.length === 0) continue
      if ((await this.commitChange(chatId, { keyPackages: packages, removed: removals })) !== 'accepted') {
        if (++lost >= KEEP_LOST_MAX) break
        await this.readForward(chatId)
        s = await this.delivery.chatState(chatId)
      }
    }
    return s
  }

  private changeRoster(chatId: string, build: () => Promise<CommitInput>, followUp: () => Promise<void> | void): Promise<void> {
    return this.serial(chatId, async () => {
      if (!(await this.hasGroup(chatId))) throw new MlsError('not_ready')
      for (let attempt = 0; attempt < TRIES; attempt++) {
        await this.readForward(chatId)
        if (!(await this.activeIn(chatId))) throw new MlsError('device_removed')
        const input = await build()
        if ((await this.commitChange(chatId, input)) === 'accepted') {
          await followUp()
          return
        }
      }
      throw new MlsError('busy')
    })
  }

  addMembers(chatId: string, userIds: string[]): Promise<void> {
    const users = [...new Set(userIds)]
    return this.changeRoster(
      chatId,
      async () => {
        const first = users.slice(0, Math.max(1, Math.floor(this.batch / 2)))
        const claimed = await this.delivery.claimKeyPackagesForUsers(chatId, first)
        return { keyPackages: claimed.slice(0, this.batch), removed: [], roster: { op: 'add', users } }
      },
      async () => {
        await this.keepDevicesInStep(chatId, {})
      },
    )
  }

  removeMembers(chatId: string, userIds: string[]): Promise<void> {
    const users = [...new Set(userIds)]
    return this.changeRoster(
      chatId,
      async () => {
        const members = await this.device.members(chatId)
        return { keyPackages: [], removed: members.filter((m) => users.includes(m.userId)), roster: { op: 'remove', users } }
      },
      () => {},
    )
  }

  setRole(chatId: string, userId: string, role: string): Promise<void> {
    return this.changeRoster(
      chatId,
      async () => ({ keyPackages: [], removed: [], roster: { op: 'role', user: userId, role } }),
      () => {},
    )
  }

  leave(chatId: string): Promise<void> {
    return this.changeRoster(
      chatId,
      async () => {
        const members = await this.device.members(chatId)
        const mine = members.filter((m) => m.userId === this.userId && m.deviceId !== this.deviceId)
        return { keyPackages: [], removed: mine, roster: { op: 'leave' } }
      },
      () => {
        this.setStatus(chatId, 'removed')
      },
    )
  }

  // ---- welcomes ----

  async *welcomePages(chatId?: string): AsyncGenerator<PendingWelcome[]> {
    let after: string | undefined
    for (;;) {
      const page = await this.delivery.welcomes({ ...(after !== undefined ? { after } : {}), ...(chatId ? { chatId } : {}) })
      const bound = after === undefined ? null : BigInt(after)
      const fresh = page.filter((w) => {
        try {
          return bound === null || BigInt(w.id) > bound
        } catch {
          return false
        }
      })
      if (fresh.length === 0) return
      yield fresh
      after = fresh[fresh.length - 1]!.id
    }
  }

  /**
   * Joins every pending welcome, each in its chat's queue. A welcome that fails is left for a later
   * try and never stops the others.
   */
  async acceptWelcomes(): Promise<void> {
    for await (const page of this.welcomePages()) {
      for (const welcome of page) {
        await this.serial(welcome.chatId, () => this.join(welcome)).catch(() => {})
      }
    }
  }

  async joinFromWelcome(chatId: string): Promise<void> {
    for await (const page of this.welcomePages(chatId)) {
      for (const welcome of page) if (welcome.chatId === chatId) await this.join(welcome)
    }
  }

  async join(w: PendingWelcome): Promise<void> {
    // A join moves the group and the cursor: what the answers told of them no longer holds.
    this.forget(w.chatId)
    const present = await this.hasGroup(w.chatId)
    const active = present && (await this.activeIn(w.chatId))
    if (active) {
      await this.readForward(w.chatId, w.commitSeq - 1)
    } else {
      try {
        if (!present) await this.device.joinChat(w.chatId, w.welcome, w.commitSeq)
        else await this.rejoin(w)
      } catch (err) {
        this.forget(w.chatId)
        // A storage failure or a failed server request may pass: the welcome stays for a later try.
        if (err instanceof ServerStep || isDeviceStorageFailure(err)) throw err instanceof ServerStep ? err.cause : err
        await this.delivery.ackWelcome(w.id)
        return
      }
      if (!present) await this.importBeforeJoin(w.chatId, w.commitSeq)
    }
    this.forget(w.chatId)
    await this.delivery.ackWelcome(w.id)
    this.changed(w.chatId)
  }

  private async rejoin(w: PendingWelcome): Promise<void> {
    const server = <T>(p: Promise<T>) => p.catch((err: unknown) => Promise.reject(new ServerStep(err)))
    for (let attempt = 1; attempt <= TRIES; attempt++) {
      const s1 = await server(this.delivery.chatState(w.chatId))
      let commits = 0
      let after = w.commitSeq
      for (;;) {
        const page = await server(this.delivery.messagesAfter(w.chatId, after, MESSAGE_PAGE))
        commits += page.filter((m) => m.kind === 'mls_commit').length
        if (page.length < MESSAGE_PAGE) break
        after = page[page.length - 1]!.seq
      }
      const s2 = await server(this.delivery.chatState(w.chatId))
      if (s2.epoch !== s1.epoch && attempt < TRIES) continue
      await this.device.rejoinChat(w.chatId, w.welcome, w.commitSeq, s2.epoch - commits, s2.devices)
      return
    }
  }

  async importBeforeJoin(chatId: string, commitSeq: number): Promise<void> {
    let after = 0
    for (;;) {
      const page = await this.delivery.messagesAfter(chatId, after, MESSAGE_PAGE)
      for (const m of page) {
        if (m.seq <= commitSeq && ((m.kind as string) === 'e2e' || m.kind === 'mls_migrated')) await this.apply(chatId, m)
      }
      if (page.length < MESSAGE_PAGE) return
      after = page[page.length - 1]!.seq
      if (after >= commitSeq) return
    }
  }

  // ---- unverified commits ----

  async report(chatId: string, seq: number): Promise<void> {
    try {
      await this.delivery.reportUnverifiedCommit(chatId, seq)
      this.pendingReports.get(chatId)?.delete(seq)
    } catch (err) {
      const s = statusOf(err)
      if (s !== undefined && s >= 400 && s < 500 && s !== 429) this.pendingReports.get(chatId)?.delete(seq)
      else {
        let set = this.pendingReports.get(chatId)
        if (!set) this.pendingReports.set(chatId, (set = new Set()))
        set.add(seq)
      }
    }
  }

  async sendPendingReports(chatId: string): Promise<void> {
    const set = this.pendingReports.get(chatId)
    if (!set) return
    for (const seq of [...set].sort((a, b) => a - b)) await this.report(chatId, seq)
  }

  async restoreUnverified(chatId: string): Promise<void> {
    if (this.unverifiedRestored.has(chatId)) return
    this.unverifiedRestored.add(chatId)
    if (this.unverifiedEpochs.has(chatId)) return
    const entries = await this.device.history(chatId, null, HISTORY_DEFAULT)
    const commit = entries.find((e) => e.kind === 'commit')
    if (!commit) return
    const body = commitBodyOf(commit.body)
    if (body && isUnverified(commit, body, this.me)) this.unverifiedEpochs.set(chatId, body.epoch)
  }

  async leaveUnverifiedEpoch(chatId: string): Promise<void> {
    await this.restoreUnverified(chatId)
    for (let pass = 0; pass < TRIES; pass++) {
      const unverified = this.unverifiedEpochs.get(chatId)
      const epoch = await this.epochOf(chatId)
      if (unverified === undefined || epoch !== unverified) return
      if (!(await this.activeIn(chatId))) throw new MlsError('device_removed')
      await this.keepDevicesInStep(chatId, { repair: true })
      if ((await this.epochOf(chatId)) !== unverified) return
      if ((await this.commitChange(chatId, { keyPackages: [], removed: [] })) === 'lost') await this.readForward(chatId)
    }
    if ((await this.epochOf(chatId)) === this.unverifiedEpochs.get(chatId)) throw new MlsError('unverified_epoch')
  }

  // ---- history ----

  async history(chatId: string, limit = HISTORY_DEFAULT): Promise<ChatEntry[]> {
    return this.display((await this.device.history(chatId, null, limit)).reverse())
  }

  /** The display entries of stored rows, in their order, with the verdicts on their senders' certificates. */
  async display(entries: readonly HistoryEntry[]): Promise<ChatEntry[]> {
    const out: ChatEntry[] = []
    for (const e of entries) {
      // A message's payload is decoded once, for its display entry and its certificate.
      const payload = e.kind === 'message' ? decodePayload(e.body) : null
      const entry = this.entryOf(e, payload)
      if (!entry) continue
      if (payload && !this.fromThisDevice(e)) {
        // Only a certificate to check waits; the other verdicts are known at once.
        const checked = this.certify(entry, e, payload.cert)
        if (checked) await checked
      }
      out.push(entry)
    }
    return out
  }

  private fromThisDevice(e: HistoryEntry): boolean {
    return e.senderUserId === this.userId && e.senderDeviceId === this.deviceId
  }

  /** The display entry of a stored row; `p` is the decoded payload of a message row. */
  private entryOf(e: HistoryEntry, p: MessagePayload | null): ChatEntry | null {
    const base: EntryBase = { seq: e.seq, sentAt: e.sentAtMs, senderId: e.senderUserId, mine: e.senderUserId === this.userId }
    switch (e.kind) {
      case 'message': {
        if (!p) return { ...base, kind: 'unsupported' }
        if (p.t === 'text') return { ...base, kind: 'text', text: p.text }
        if (p.t === 'sticker') return { ...base, kind: 'sticker', sticker: { pack: p.pack, sticker: p.sticker } }
        return { ...base, kind: 'media', media: p.media, ...(p.caption !== undefined ? { caption: p.caption } : {}) }
      }
      case 'undecryptable':
        return { ...base, senderId: null, mine: false, kind: 'undecryptable' }
      case 'removed':
        return { ...base, kind: 'removed' }
      case 'notice':
        return decodeNotice(e.body) ? { ...base, kind: 'migrated' } : null
      case 'commit': {
        const body = commitBodyOf(e.body)
        if (!body) return null
        if (isUnverified(e, body, this.me)) return { ...base, kind: 'unverified_change' }
        const roster = body.parsedChange?.roster
        if (roster?.op === 'add') return { ...base, kind: 'members_added', userIds: roster.users }
        if (roster?.op === 'remove') return { ...base, kind: 'members_removed', userIds: roster.users }
        if (roster?.op === 'leave') return { ...base, kind: 'member_left' }
        if (roster?.op === 'role') return { ...base, kind: 'role_changed', userId: roster.user, role: roster.role }
        const users = (list: DeviceRef[]) => [...new Set(list.map((d) => d.userId))]
        if (body.removed.length > 0) return { ...base, kind: 'devices_removed', userIds: users(body.removed) }
        if (body.added.length > 0 && body.epoch > 1) return { ...base, kind: 'devices_added', userIds: users(body.added) }
        return null
      }
      default:
        return null
    }
  }

  /** Sets the verdict on the sender's certificate `cert`; answers a promise only when a check is under way. */
  private certify(entry: ChatEntry, e: HistoryEntry, cert: string | undefined): Promise<void> | undefined {
    if (cert === undefined) {
      if (e.sealed) {
        entry.certified = false
        entry.uncertifiedSealed = true
      }
      return
    }
    if (!this.sealed) {
      if (e.sealed) entry.certified = false
      return
    }
    if (!e.senderUserId || !e.senderDeviceId || !e.senderSignatureKey) {
      entry.certified = false
      return
    }
    return this.sealed
      .check(cert, { userId: e.senderUserId, deviceId: e.senderDeviceId, signatureKey: e.senderSignatureKey, at: e.sentAtMs })
      .catch(() => null)
      .then((result) => {
        if (result) entry.certified = result.ok
        else if (e.sealed) entry.certified = false
      })
  }

  // ---- sending ----

  // Every send takes an optional signal from its caller: once it aborts (the caller's time-out passed),
  // a send still waiting in the chat's queue does not start and one under way stops before or during
  // its post. A send whose post the server answered all the same is kept for the caller's retry.

  // The route (the outbox's) says whether the message may still go sealed, and is told before each
  // ordinary post, so that it keeps that the message may not any more. Media never go sealed. It also
  // bounds each post by the caller's request time-out: a post that hangs fails as a lost connection
  // and leaves the payload in `sending`, so that the retry (same client id, which the server answers
  // with what it stored) or the next read of the chat records it once.

  send(chatId: string, text: string, clientId: string, signal?: AbortSignal, route?: SendRoute): Promise<Message> {
    return this.sendPayload(chatId, (cert) => encodeText(text, cert), clientId, null, signal, route)
  }

  sendSticker(chatId: string, sticker: StickerRef, clientId: string, signal?: AbortSignal, route?: SendRoute): Promise<Message> {
    return this.sendPayload(chatId, (cert) => encodeSticker(sticker, cert), clientId, null, signal, route)
  }

  sendMedia(
    chatId: string,
    media: MediaRef,
    clientId: string,
    caption?: string | null,
    signal?: AbortSignal,
    route?: SendRoute,
  ): Promise<Message> {
    return this.sendPayload(chatId, (cert) => encodeMedia(media, caption, cert), clientId, media.fileId, signal, route)
  }

  private sendPayload(
    chatId: string,
    build: (cert: string | null) => Uint8Array,
    clientId: string,
    fileId: string | null,
    signal?: AbortSignal,
    route?: SendRoute,
  ): Promise<Message> {
    return this.serial(chatId, async () => {
      const late = this.lateSends.get(clientId)
      if (late && late.chatId === chatId) {
        this.lateSends.delete(clientId)
        return late
      }
      signal?.throwIfAborted()
      if (!(await this.hasGroup(chatId))) throw new MlsError('not_ready')
      if (!(await this.activeIn(chatId))) throw new MlsError('device_removed')
      // A chat not yet read since the engine started may lack members of the server's list (a device
      // added meanwhile could never read the message): the send reads it first.
      if (this.statuses.get(chatId) === undefined) await this.syncNow(chatId)
      const status = this.statuses.get(chatId)
      if (status === 'removed') throw new MlsError('device_removed')
      if (status !== 'ready') throw new MlsError('not_ready')
      signal?.throwIfAborted()
      await this.settleUnsettled(chatId)
      await this.leaveUnverifiedEpoch(chatId)
      const cert = this.sealed?.certificate() ?? null
      const payload = build(cert)
      this.sending.set(clientId, payload)
      // Once an ordinary post of this client id may have reached the server, the message goes the
      // ordinary way only: a sealed post could not be matched with it and would store it again. (A
      // sealed post followed by an ordinary one is safe: the ordinary route answers the sealed copy.)
      let sealedAllowed = route?.sealed !== false
      const post = <T>(work: (s: AbortSignal | undefined) => Promise<T>): Promise<T> =>
        route?.post ? route.post(work, signal) : work(signal)
      for (let attempt = 1; ; attempt++) {
        try {
          signal?.throwIfAborted()
          const epoch = await this.epochOf(chatId)
          const ciphertext = await this.encrypt(chatId, payload, clientId)
          signal?.throwIfAborted()
          let sent: Message | null = null
          let sealed = false
          if (cert && !fileId && this.sealed && sealedAllowed) {
            const token = await this.deliveryToken(chatId, false)
            const sealedSender = this.sealed
            sent = await post((s) => sealedSender.send(chatId, ciphertext, clientId, epoch, token, s))
            sealed = sent !== null
          }
          if (!sent) {
            if (!fileId) {
              sealedAllowed = false
              await route?.plainPostBegins()
              signal?.throwIfAborted()
            }
            sent = await post((s) => this.delivery.send(chatId, ciphertext, clientId, epoch, fileId, s))
          }
          if (sealed) {
            this.ownSealed.set(chatId, sent.seq)
            let seqs = this.ownSealedSeqs.get(chatId)
            if (!seqs) this.ownSealedSeqs.set(chatId, (seqs = new Set()))
            seqs.add(sent.seq)
          }
          const sentAtMs = timeOf(sent.createdAt)
          const stored = await this.device.recordSent(chatId, sent.seq, sentAtMs, payload)
          this.advanced(chatId, sent.seq)
          this.rememberSender(chatId, sent.seq, this.userId)
          this.sending.delete(clientId)
          this.cured.delete(clientId)
          if (signal?.aborted) this.lateSends.set(clientId, sent)
          this.changed(chatId, { entries: stored ? await this.display([this.ownEntry(chatId, sent.seq, sentAtMs, payload)]) : [] })
          return sent
        } catch (err) {
          const stale = isStaleEpoch(err)
          const membersChanged = isMembersChanged(err)
          if (attempt >= TRIES || (!stale && !membersChanged) || signal?.aborted) throw err
          // The server's epoch is not the one this engine took for the group's: ask the device again.
          this.groups.delete(chatId)
          await this.readForward(chatId)
          if (!(await this.activeIn(chatId))) throw new MlsError('device_removed')
          if (membersChanged) await this.keepDevicesInStep(chatId, { removeStale: true })
          await this.leaveUnverifiedEpoch(chatId)
        }
      }
    })
  }

  /**
   * Encrypts for the current epoch. When the core refuses because proposals of other members wait for
   * a commit, a commit of this device covers them and the encryption is tried once more; a message
   * gets one such commit at most, whatever its retries. Every other refusal (an inactive group, a
   * storage failure) is the send's failure: a commit would only push a new epoch onto every member.
   */
  private async encrypt(chatId: string, payload: Uint8Array, clientId: string): Promise<Uint8Array> {
    try {
      return await this.device.encrypt(chatId, payload)
    } catch (err) {
      if (!isProposalsPending(err) || this.cured.has(clientId)) throw err
      this.cured.add(clientId)
      if ((await this.commitChange(chatId, { keyPackages: [], removed: [] })) === 'lost') await this.readForward(chatId)
      return this.device.encrypt(chatId, payload)
    }
  }
}

/** The engine as start-up builds it (`startMls`'s `createEngine`): the hooks become its options. */
export function createMlsChats(options: MlsEngineOptions): MlsChats {
  return new MlsChats({ ...options, ...options.hooks, sealed: options.sealed })
}

/** A failed server request inside `rejoin`: the welcome is kept. */
class ServerStep extends Error {
  constructor(override readonly cause: unknown) {
    super(textOf(cause))
    this.name = 'ServerStep'
  }
}
