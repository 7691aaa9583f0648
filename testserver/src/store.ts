import { randomBytes, randomInt, randomUUID } from 'node:crypto'
import type { ChatKind, ChatRole, ChatSummary, PeerBadge } from '../../app/src/platform/api/contract/chats.ts'
import type { UploadedFile } from '../../app/src/platform/api/contract/files.ts'
import type { AttachmentKind, Message, MessageAttachment, MessageKind } from '../../app/src/platform/api/contract/messages.ts'
import { CallsState } from './calls-state.ts'
import { MlsState } from './mls-state.ts'
import { SealedState } from './sealed-state.ts'
import { SocialState } from './social.ts'

export interface User {
  id: string
  phone: string
  name: string
  lang: string
  /** The badge the user's peers see (tests set it). */
  badge?: PeerBadge | null
}

export interface Session {
  id: string
  token: string
  userId: string
  device: string
  platform: string
  createdAt: number
}

export interface OtpRequest {
  id: string
  phone: string
  code: string
  expiresAt: number
  tries: number
}

export interface Member {
  role: ChatRole
  deliveredSeq: number
  readSeq: number
  /** Ms time until which the member's notifications of the chat are muted. */
  mutedUntil?: number
}

export interface Chat {
  id: string
  kind: ChatKind
  title: string
  createdAt: number
  members: Map<string, Member>
  messages: Message[]
  byClientId: Map<string, Message>
  /** The space (organisation) a channel belongs to, if any. */
  orgId: string | null
  /** A legacy secret chat (tests set it). */
  secret?: boolean
  /** A shop chat: the shop's organisation, its customer, and the shop's labels set on the chat. */
  shop?: { orgId: string; customerId: string; labels: string[] }
  /** Closed by a moderator. */
  closed?: boolean
  /** A channel's public handle. */
  handle?: string | null
  /** A channel's verification: its status and the category asked for. */
  verify?: { status: 'none' | 'pending' | 'verified' | 'rejected'; category: string | null }
}

export interface StoredFile {
  id: string
  ownerId: string
  kind: AttachmentKind
  name: string
  mime: string
  /** The bytes; a file kept outside memory is read in when they are first asked for. */
  readonly data: Buffer
  size: number
  /** Numeric and text extras of the form (durationMs, width, height, preview). */
  extra: Record<string, unknown>
  expired: boolean
}

export interface Upload {
  id: string
  ownerId: string
  size: number
  mime: string
  name: string
  partSize: number
  partCount: number
  expiresAt: number
  /** ETag of each part received. */
  parts: Map<number, { etag: string }>
  file: UploadedFile | null
}

export const MESSAGE_PAGE = 50
const OTP_TTL_MS = 5 * 60 * 1000
const OTP_TRIES = 5

/** Everything the server knows, in memory; `now` is injectable for tests. */
export class Store {
  readonly users = new Map<string, User>()
  private readonly userByPhone = new Map<string, string>()
  private readonly sessions = new Map<string, Session>()
  private readonly otps = new Map<string, OtpRequest>()
  readonly chats = new Map<string, Chat>()
  readonly files = new Map<string, StoredFile>()
  readonly uploads = new Map<string, Upload>()
  /** user id → the user ids that user has blocked. */
  readonly blocks = new Map<string, Set<string>>()
  readonly mls = new MlsState()
  readonly sealed = new SealedState(() => this.now())
  readonly social = new SocialState()
  readonly calls = new CallsState()

  constructor(readonly now: () => number = Date.now) {}

  // ---- users and sessions ----

  userByPhoneOrNew(phone: string): User {
    const known = this.userByPhone.get(phone)
    if (known) return this.users.get(known)!
    const user: User = { id: randomUUID(), phone, name: '', lang: 'ar' }
    this.users.set(user.id, user)
    this.userByPhone.set(phone, user.id)
    return user
  }

  newSession(userId: string, device: string, platform: string): Session {
    const session: Session = {
      id: randomUUID(),
      token: randomBytes(32).toString('base64url'),
      userId,
      device,
      platform,
      createdAt: this.now(),
    }
    this.sessions.set(session.token, session)
    return session
  }

  sessionOf(token: string): { user: User; session: Session } | null {
    const session = this.sessions.get(token)
    const user = session && this.users.get(session.userId)
    return session && user ? { session, user } : null
  }

  endSession(token: string): Session | null {
    const session = this.sessions.get(token) ?? null
    this.sessions.delete(token)
    return session
  }

  /** Every session of a user, oldest first. */
  sessionsOf(userId: string): Session[] {
    return [...this.sessions.values()].filter((s) => s.userId === userId).sort((a, b) => a.createdAt - b.createdAt)
  }

  /** Ends every session of a user and forgets the user and its number. */
  deleteUser(userId: string): Session[] {
    const ended = this.sessionsOf(userId)
    for (const s of ended) this.sessions.delete(s.token)
    const user = this.users.get(userId)
    if (user) this.userByPhone.delete(user.phone)
    this.users.delete(userId)
    for (const chat of this.chats.values()) chat.members.delete(userId)
    return ended
  }

  newOtp(phone: string): OtpRequest {
    const otp: OtpRequest = {
      id: randomUUID(),
      phone,
      code: String(randomInt(0, 1_000_000)).padStart(6, '0'),
      expiresAt: this.now() + OTP_TTL_MS,
      tries: 0,
    }
    this.otps.set(otp.id, otp)
    return otp
  }

  /** True once for the right code of a live request; a request dies after 5 wrong tries. */
  takeOtp(requestId: string, phone: string, code: string): boolean {
    const otp = this.otps.get(requestId)
    if (!otp || otp.phone !== phone || otp.expiresAt <= this.now()) return false
    if (otp.code !== code) {
      if (++otp.tries >= OTP_TRIES) this.otps.delete(requestId)
      return false
    }
    this.otps.delete(requestId)
    return true
  }

  // ---- chats and messages ----

  newChat(kind: ChatKind, title: string, owner: string, others: string[]): Chat {
    const chat: Chat = {
      id: randomUUID(),
      kind,
      title,
      createdAt: this.now(),
      members: new Map(),
      messages: [],
      byClientId: new Map(),
      orgId: null,
    }
    chat.members.set(owner, { role: 'owner', deliveredSeq: 0, readSeq: 0 })
    for (const id of others) {
      if (!chat.members.has(id)) chat.members.set(id, { role: kind === 'direct' ? 'owner' : 'member', deliveredSeq: 0, readSeq: 0 })
    }
    this.chats.set(chat.id, chat)
    return chat
  }

  directChat(a: string, b: string): Chat | null {
    for (const chat of this.chats.values()) {
      if (chat.kind === 'direct' && chat.members.has(a) && chat.members.has(b) && chat.members.size === 2) return chat
    }
    return null
  }

  chatOf(chatId: string, userId: string): Chat | null {
    const chat = this.chats.get(chatId)
    return chat && chat.members.has(userId) ? chat : null
  }

  /** Appends a message; a repeated client id answers the message already stored. */
  addMessage(
    chat: Chat,
    sender: User,
    input: { clientId: string; kind: MessageKind; body: string; attachment?: MessageAttachment; meta?: Record<string, unknown> | null },
  ): { message: Message; fresh: boolean } {
    const known = chat.byClientId.get(`${sender.id}\n${input.clientId}`)
    if (known) return { message: known, fresh: false }
    const message: Message = {
      id: randomUUID(),
      chatId: chat.id,
      seq: chat.messages.length + 1,
      senderId: sender.id,
      senderName: sender.name || sender.phone,
      clientId: input.clientId,
      kind: input.kind,
      body: input.body,
      ...(input.attachment ? { attachment: input.attachment } : {}),
      meta: input.meta ?? null,
      forwards: 0,
      deletedAt: null,
      editedAt: null,
      createdAt: new Date(this.now()).toISOString(),
    }
    chat.messages.push(message)
    chat.byClientId.set(`${sender.id}\n${input.clientId}`, message)
    const member = chat.members.get(sender.id)!
    member.deliveredSeq = Math.max(member.deliveredSeq, message.seq)
    member.readSeq = Math.max(member.readSeq, message.seq)
    return { message, fresh: true }
  }

  /** The chat as `userId` sees it in the chat list. */
  summary(chat: Chat, userId: string): ChatSummary {
    const me = chat.members.get(userId)!
    const last = chat.messages.at(-1)
    const unread = chat.messages.filter((m) => m.seq > me.readSeq && m.senderId !== userId).length
    const peerId = chat.kind === 'direct' ? [...chat.members.keys()].find((id) => id !== userId) : undefined
    const peer = peerId ? this.users.get(peerId) : undefined
    const peerMember = peerId ? chat.members.get(peerId) : undefined
    return {
      id: chat.id,
      kind: chat.kind,
      title: chat.kind === 'direct' ? peer?.name || peer?.phone || '' : chat.title,
      mls: this.mls.isMls(chat.id),
      secret: chat.secret === true,
      role: me.role,
      unread,
      ...(last ? { lastMessage: last } : {}),
      notifyMutedUntil: me.mutedUntil !== undefined && me.mutedUntil > this.now() ? new Date(me.mutedUntil).toISOString() : null,
      ...(peer
        ? {
            peer: { id: peer.id, verified: false, badge: peer.badge ?? null, bot: this.social.bots.has(peer.id), phone: peer.phone },
            peerDeliveredSeq: peerMember?.deliveredSeq ?? 0,
            peerReadSeq: peerMember?.readSeq ?? 0,
          }
        : {}),
      verifyStatus: chat.kind === 'channel' ? (chat.verify?.status ?? 'none') : null,
      verifyCategory: chat.verify?.category ?? null,
      memberCount: chat.members.size,
      closed: chat.closed === true,
      request: false,
      firstContact: false,
      // Labels are the staff's own: the customer is not told which ones are set.
      shop: chat.shop
        ? {
            orgId: chat.shop.orgId,
            org: this.social.orgs.get(chat.shop.orgId)?.name ?? '',
            customerId: chat.shop.customerId,
            labels: chat.shop.customerId === userId ? [] : [...chat.shop.labels],
          }
        : null,
      orgId: chat.orgId,
      handle: chat.handle ?? null,
    }
  }

  chatsOf(userId: string): ChatSummary[] {
    const activity = (chat: Chat) => {
      const last = chat.messages.at(-1)
      return last ? Date.parse(last.createdAt) : chat.createdAt
    }
    return [...this.chats.values()]
      .filter((chat) => chat.members.has(userId))
      .sort((a, b) => activity(b) - activity(a))
      .map((chat) => this.summary(chat, userId))
  }

  // ---- blocks ----

  /** Whether either user blocked the other. */
  blockedBetween(a: string, b: string): boolean {
    return Boolean(this.blocks.get(a)?.has(b) || this.blocks.get(b)?.has(a))
  }

  // ---- files ----

  /** Marks a file expired; the attachments of messages that carry it follow. */
  expireFile(fileId: string): boolean {
    const file = this.files.get(fileId)
    if (!file) return false
    file.expired = true
    for (const chat of this.chats.values()) {
      for (const m of chat.messages) if (m.attachment?.fileId === fileId) m.attachment = { ...m.attachment, expired: true }
    }
    return true
  }

  /** The owner, or a member of a chat where the file was sent. */
  canRead(file: StoredFile, userId: string): boolean {
    if (file.ownerId === userId) return true
    for (const chat of this.chats.values()) {
      if (chat.members.has(userId) && chat.messages.some((m) => m.attachment?.fileId === file.id)) return true
    }
    return false
  }

  /** Stores a file given its bytes, or its size and how to read them when first asked for. */
  addFile(
    input: Omit<StoredFile, 'id' | 'expired' | 'data' | 'size'> & ({ data: Buffer } | { size: number; load: () => Buffer }),
  ): StoredFile {
    const { ownerId, kind, name, mime, extra } = input
    const record = { id: randomUUID(), ownerId, kind, name, mime, extra, expired: false }
    return 'data' in input
      ? this.keepFile({ ...record, size: input.data.length }, null, input.data)
      : this.keepFile({ ...record, size: input.size }, input.load)
  }

  /** Puts back a file of a saved state under its own id; its bytes are read in when first asked for. */
  restoreFile(record: Omit<StoredFile, 'data'>, load: () => Buffer): StoredFile {
    return this.keepFile(record, load)
  }

  private keepFile(record: Omit<StoredFile, 'data'>, load: (() => Buffer) | null, data: Buffer | null = null): StoredFile {
    let bytes = data
    const file: StoredFile = {
      ...record,
      get data() {
        bytes ??= load!()
        return bytes
      },
    }
    this.files.set(file.id, file)
    return file
  }
}

/** The answer that describes a stored file. */
export function fileAnswer(file: StoredFile): UploadedFile {
  return { ...file.extra, fileId: file.id, kind: file.kind, name: file.name, mime: file.mime, size: file.size }
}

export function attachmentOf(file: StoredFile): MessageAttachment {
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null)
  return {
    fileId: file.id,
    kind: file.kind,
    name: file.name,
    mime: file.mime,
    size: file.size,
    expired: file.expired,
    durationMs: num(file.extra.durationMs),
    width: num(file.extra.width),
    height: num(file.extra.height),
    preview: typeof file.extra.preview === 'string' ? file.extra.preview : null,
  }
}
