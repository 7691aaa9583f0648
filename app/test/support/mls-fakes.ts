// Test code only: an in-memory MLS device and delivery service for the engine's page-level tests.
// The device keeps a history with a handled-through cursor like the core's; "MLS messages" are JSON
// texts the fake reads back ({t:"app"} or {t:"commit", ...}), so a test decides what each seq holds.
import type { Message } from '@/platform/api/contract/messages'
import { toBase64 } from '@/shared/lib/bytes'
import { ApiError } from '@/platform/api/errors'
import type {
  ChatState,
  ClaimedKeyPackage,
  CommitMessages,
  CommitResult,
  HistoryEntry,
  MlsDevice,
  PendingWelcome,
} from '@/platform/mls/types'
import type { DeviceRef, EntryKind } from '@/platform/desktop/commands'
import type { MlsDelivery } from '@/platform/mls/chat-engine'

const enc = (v: unknown) => new TextEncoder().encode(JSON.stringify(v))
const dec = (b: Uint8Array): any => {
  try {
    return JSON.parse(new TextDecoder().decode(b))
  } catch {
    return null
  }
}

interface Group {
  epoch: number
  active: boolean
  members: DeviceRef[]
  pending: { epoch: number; added: DeviceRef[]; removed: DeviceRef[]; change: string } | null
}

export class FakeDevice implements MlsDevice {
  readonly groups = new Map<string, Group>()
  readonly entries = new Map<string, Map<number, HistoryEntry>>()
  readonly cursors = new Map<string, number>()
  readonly calls: string[] = []
  /** Throws from the next call of the named method when set. */
  failNext = new Map<string, unknown>()
  encryptRefusals = 0

  constructor(readonly identity: DeviceRef) {}

  private note(name: string) {
    this.calls.push(name)
    const err = this.failNext.get(name)
    if (err !== undefined) {
      this.failNext.delete(name)
      throw err
    }
  }

  private group(id: string): Group {
    const g = this.groups.get(id)
    if (!g) throw { code: 'unknown_group', message: 'unknown group' }
    return g
  }

  addGroup(chatId: string, epoch: number, members: DeviceRef[]) {
    this.groups.set(chatId, { epoch, active: true, members: [...members], pending: null })
  }

  stored(chatId: string): HistoryEntry[] {
    return [...(this.entries.get(chatId)?.values() ?? [])].sort((a, b) => a.seq - b.seq)
  }

  private insert(e: HistoryEntry): boolean {
    let map = this.entries.get(e.chatId)
    if (!map) this.entries.set(e.chatId, (map = new Map()))
    if (map.has(e.seq) || e.seq <= (this.cursors.get(e.chatId) ?? 0)) return false
    map.set(e.seq, e)
    let c = this.cursors.get(e.chatId) ?? 0
    while (map.has(c + 1)) c++
    this.cursors.set(e.chatId, c)
    return true
  }

  private entry(
    chatId: string,
    seq: number,
    kind: EntryKind,
    sender: DeviceRef | null,
    sentAtMs: number,
    body: Uint8Array,
    sealed = false,
  ): HistoryEntry {
    return {
      chatId,
      seq,
      kind,
      senderUserId: sender?.userId ?? null,
      senderDeviceId: sender?.deviceId ?? null,
      sentAtMs,
      body,
      senderSignatureKey: sender ? new Uint8Array(32) : null,
      sealed,
    }
  }

  async keyPackage() {
    this.note('keyPackage')
    return enc({ kp: this.identity.deviceId, n: this.calls.length })
  }
  async signatureKey() {
    return new Uint8Array(32)
  }
  async createGroup(groupId: string) {
    this.note('createGroup')
    this.addGroup(groupId, 0, [this.identity])
    return null
  }
  async commitChange(groupId: string, keyPackages: Uint8Array[], removed: DeviceRef[], change: Uint8Array): Promise<CommitMessages> {
    this.note('commitChange')
    const g = this.group(groupId)
    const added = keyPackages.map((k) => dec(k).device as DeviceRef)
    const text = new TextDecoder().decode(change)
    g.pending = { epoch: g.epoch + 1, added, removed, change: text }
    return {
      commit: enc({ t: 'commit', from: this.identity, epoch: g.epoch + 1, added, removed, change: text }),
      welcome: added.length ? enc({ w: groupId }) : null,
    }
  }
  async discardPendingCommit(groupId: string) {
    this.note('discardPendingCommit')
    this.group(groupId).pending = null
    return null
  }
  async encrypt(groupId: string, plaintext: Uint8Array) {
    this.note('encrypt')
    const g = this.group(groupId)
    if (this.encryptRefusals > 0) {
      this.encryptRefusals--
      throw {
        code: 'protocol',
        message: 'mls: proposals are pending: commit them before sending application messages',
        mlsCode: 'proposals_pending',
      }
    }
    return enc({ t: 'app', epoch: g.epoch, from: this.identity, p: new TextDecoder().decode(plaintext) })
  }
  async epoch(groupId: string) {
    return this.group(groupId).epoch
  }
  async members(groupId: string) {
    return [...this.group(groupId).members]
  }
  async exportSecret(groupId: string) {
    return new Uint8Array(32).fill(this.group(groupId).epoch)
  }
  async exportPendingSecret(groupId: string) {
    const g = this.group(groupId)
    if (!g.pending) throw { code: 'invalid_input', message: 'invalid input: there is no pending commit' }
    return new Uint8Array(32).fill(g.pending.epoch)
  }
  async isActive(groupId: string) {
    return this.group(groupId).active
  }
  async joinChat(chatId: string, welcome: Uint8Array, throughSeq: number) {
    this.note('joinChat')
    const w = dec(welcome)
    if (!w || w.w !== chatId) throw { code: 'invalid_input', message: 'invalid input: the welcome is for another chat' }
    this.addGroup(chatId, w.epoch ?? 1, w.members ?? [this.identity])
    this.cursors.set(chatId, Math.max(this.cursors.get(chatId) ?? 0, throughSeq))
    return null
  }
  async rejoinChat(chatId: string, welcome: Uint8Array, throughSeq: number) {
    this.note('rejoinChat')
    const w = dec(welcome)
    if (!w || w.w !== chatId) throw { code: 'invalid_input', message: 'invalid input: the welcome is for another chat' }
    this.addGroup(chatId, w.epoch ?? 1, w.members ?? [this.identity])
    this.cursors.set(chatId, Math.max(this.cursors.get(chatId) ?? 0, throughSeq))
    return null
  }
  async receive(chatId: string, seq: number, sentAtMs: number, message: Uint8Array, sealed: boolean): Promise<HistoryEntry | null> {
    this.note('receive')
    if (seq <= (this.cursors.get(chatId) ?? 0) || this.entries.get(chatId)?.has(seq)) return null
    const g = this.group(chatId)
    const m = dec(message)
    let e: HistoryEntry
    if (m?.t === 'app') {
      const own = m.from.userId === this.identity.userId && m.from.deviceId === this.identity.deviceId
      e = own
        ? this.entry(
            chatId,
            seq,
            'undecryptable',
            null,
            sentAtMs,
            enc('sent from this device, but not recorded before the app stopped'),
            sealed,
          )
        : this.entry(chatId, seq, 'message', m.from, sentAtMs, new TextEncoder().encode(m.p), sealed)
    } else if (m?.t === 'commit') {
      const own = m.from.userId === this.identity.userId && m.from.deviceId === this.identity.deviceId
      if (own && !g.pending) {
        e = this.entry(chatId, seq, 'undecryptable', null, sentAtMs, enc('mls: own commit not pending'), sealed)
      } else if ((m.removed as DeviceRef[]).some((d) => d.deviceId === this.identity.deviceId)) {
        g.active = false
        e = this.entry(chatId, seq, 'removed', m.from, sentAtMs, new Uint8Array(), false)
      } else {
        g.epoch = m.epoch
        g.pending = null
        g.members = g.members.filter((x) => !(m.removed as DeviceRef[]).some((r) => r.deviceId === x.deviceId)).concat(m.added)
        const body = { epoch: m.epoch, added: m.added, removed: m.removed, ...(m.change ? { change: m.change } : {}) }
        e = this.entry(chatId, seq, 'commit', m.from, sentAtMs, enc(body), false)
      }
    } else {
      e = this.entry(chatId, seq, 'undecryptable', null, sentAtMs, enc('invalid input: unreadable'), sealed)
    }
    this.insert(e)
    return e
  }
  async commitAccepted(chatId: string, seq: number, sentAtMs: number) {
    this.note('commitAccepted')
    const g = this.group(chatId)
    const p = g.pending!
    g.epoch = p.epoch
    g.members = g.members.filter((x) => !p.removed.some((r) => r.deviceId === x.deviceId)).concat(p.added)
    g.pending = null
    const e = this.entry(
      chatId,
      seq,
      'commit',
      this.identity,
      sentAtMs,
      enc({ epoch: p.epoch, added: p.added, removed: p.removed, change: p.change }),
    )
    this.insert(e)
    return e
  }
  async recordSent(chatId: string, seq: number, sentAtMs: number, body: Uint8Array) {
    this.note('recordSent')
    return this.insert(this.entry(chatId, seq, 'message', this.identity, sentAtMs, body))
  }
  async record(
    chatId: string,
    seq: number,
    kind: EntryKind,
    senderUserId: string | null,
    senderDeviceId: string | null,
    sentAtMs: number,
    body: Uint8Array,
  ) {
    this.note(`record ${kind}`)
    const e = this.entry(chatId, seq, kind, null, sentAtMs, body)
    e.senderUserId = senderUserId
    e.senderDeviceId = senderDeviceId
    return this.insert(e)
  }
  async history(chatId: string, beforeSeq: number | null, limit: number) {
    return this.stored(chatId)
      .filter((e) => e.kind !== 'skipped' && (beforeSeq === null || e.seq < beforeSeq))
      .reverse()
      .slice(0, limit)
  }
  async handledThrough(chatId: string) {
    return this.cursors.get(chatId) ?? 0
  }
  release() {}
}

/** A message as the server stores it. */
export function serverMessage(chatId: string, seq: number, kind: string, body: unknown, extra: Partial<Message> = {}): Message {
  return {
    id: `m${seq}`,
    chatId,
    seq,
    senderId: 'other',
    senderName: '',
    clientId: `c${seq}`,
    kind: kind as Message['kind'],
    body: body === null ? '' : typeof body === 'string' ? body : toBase64(enc(body)),
    meta: null,
    forwards: 0,
    deletedAt: null,
    editedAt: null,
    createdAt: new Date(1_700_000_000_000 + seq * 1000).toISOString(),
    ...extra,
  }
}

/** The delivery service in memory, one chat state per chat id; `fail` injects refusals by method. */
export class FakeDelivery implements MlsDelivery {
  readonly messages = new Map<string, Message[]>()
  readonly states = new Map<string, ChatState>()
  readonly calls: string[] = []
  readonly welcomeList: PendingWelcome[] = []
  readonly acked: string[] = []
  readonly reports: number[] = []
  keyPackages = new Map<string, ClaimedKeyPackage>()
  founder = false
  /** Errors thrown by the next calls of a method, in order. */
  readonly fail = new Map<string, unknown[]>()
  /** After a commit is stored, throw this instead of answering (the answer is lost). */
  loseCommitAnswer: unknown = null
  /** When set, a message send is stored at once but answered only when this settles (signal or not). */
  sendAnswer: Promise<void> | null = null
  hidden = new Set<number>()

  private note(name: string) {
    this.calls.push(name)
    const queue = this.fail.get(name)
    if (queue && queue.length > 0) throw queue.shift()
  }

  list(chatId: string): Message[] {
    let l = this.messages.get(chatId)
    if (!l) this.messages.set(chatId, (l = []))
    return l
  }

  push(chatId: string, kind: string, body: unknown, extra: Partial<Message> = {}): Message {
    const l = this.list(chatId)
    const m = serverMessage(chatId, l.length + 1, kind, body, extra)
    l.push(m)
    return m
  }

  async uploadKeyPackages(list: Uint8Array[]) {
    this.note('uploadKeyPackages')
    return list.length
  }
  async chatState(chatId: string) {
    this.note('chatState')
    const s = this.states.get(chatId)
    if (!s) throw new ApiError(404, 'not_found')
    return { ...s, devices: [...s.devices] }
  }
  async found() {
    this.note('found')
    return this.founder
  }
  async claimKeyPackages(_chatId: string, deviceIds: string[]) {
    this.note('claimKeyPackages')
    return deviceIds.flatMap((id) => {
      const k = this.keyPackages.get(id)
      return k ? [k] : []
    })
  }
  async claimKeyPackagesForUsers(_chatId: string, userIds: string[]) {
    this.note('claimKeyPackagesForUsers')
    return [...this.keyPackages.values()].filter((k) => userIds.includes(k.userId))
  }
  async commit(chatId: string, epoch: number, commit: Uint8Array): Promise<CommitResult> {
    this.note('commit')
    const s = this.states.get(chatId)!
    if (epoch !== s.epoch) return { accepted: false, epoch: s.epoch }
    const m = this.push(chatId, 'mls_commit', commit.length ? new TextDecoder().decode(commit) : null)
    m.body = toBase64(commit)
    m.senderId = 'me'
    s.epoch++
    if (this.loseCommitAnswer) {
      const err = this.loseCommitAnswer
      this.loseCommitAnswer = null
      throw err
    }
    return { accepted: true, seq: m.seq, sentAtMs: Date.parse(m.createdAt), epoch: s.epoch }
  }
  async registerDeliveryVerifier() {
    this.note('registerDeliveryVerifier')
  }
  async welcomes(options: { after?: string; chatId?: string } = {}) {
    this.note('welcomes')
    const after = options.after === undefined ? -1n : BigInt(options.after)
    return this.welcomeList.filter((w) => BigInt(w.id) > after && (!options.chatId || w.chatId === options.chatId))
  }
  async ackWelcome(id: string) {
    this.note('ackWelcome')
    this.acked.push(id)
    const i = this.welcomeList.findIndex((w) => w.id === id)
    if (i >= 0) this.welcomeList.splice(i, 1)
  }
  async reportUnverifiedCommit(_chatId: string, seq: number) {
    this.note('reportUnverifiedCommit')
    this.reports.push(seq)
  }
  async send(chatId: string, ciphertext: Uint8Array, clientId: string, epoch: number, fileId: string | null = null) {
    this.note('send')
    const s = this.states.get(chatId)!
    if (epoch !== s.epoch) throw new ApiError(409, 'stale_epoch')
    const m = this.push(chatId, 'mls', null, {
      body: toBase64(ciphertext),
      senderId: 'me',
      clientId,
      ...(fileId ? { attachment: { fileId } as Message['attachment'] } : {}),
    })
    if (this.sendAnswer) await this.sendAnswer
    return m
  }
  async messagesAfter(chatId: string, after: number, limit: number) {
    this.note('messagesAfter')
    return this.list(chatId)
      .filter((m) => m.seq > after && !this.hidden.has(m.seq))
      .slice(0, limit)
  }
  async migrate() {
    this.note('migrate')
    return true
  }
}
