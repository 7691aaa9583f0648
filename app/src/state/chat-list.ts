// The chat list and the cached messages of plain chats: the list's refresh (now, or debounced), its
// cache, the message cache written shortly after the last change, the senders of sealed MLS messages
// (known only once the engine has read them), and the read receipts a screen asks for.
import { resourcesOf } from '@/platform/api/resources'
import type { ChatSummary } from '@/platform/api/contract/chats'
import { MLS_KINDS, type Message } from '@/platform/api/contract/messages'
import { openChat } from './open-chat'
import { MESSAGE_CACHE_DELAY_MS, REFRESH_DELAY_MS, REFRESH_SPREAD_MS } from './constants'
import type { ChatEngine, ChatEntryLike } from './engine-and-uploads'
import { KEYS, MESSAGE_CACHE_SIZE, readCachedChats, readCachedMessages, writeItem } from './persistence'
import type { Session, StateRoot } from './session-and-deps'
import type { ChatListView } from './views'
import { sameJson } from './same-json'
import { Slice } from '@/shared/lib/slice'

/** How often, and from how long apart (doubling), the engine is asked again for a sealed message's sender. */
const SENDER_ASKS = 5
const SENDER_ASK_MS = 1_000

const EMPTY: ChatListView = { chats: [], chatListLoaded: false, pendingSenders: {}, messages: {}, entries: {} }

/** How many of an MLS chat's newest display entries a chat shows. */
export const SHOWN_ENTRIES = 200

/**
 * `list` with `added` in place, one entry per seq (an added one replaces the one it meets), ascending
 * by seq, the newest SHOWN_ENTRIES kept. The same list when nothing changes.
 */
export function withEntries<T extends ChatEntryLike>(list: readonly T[], added: readonly T[]): readonly T[] {
  if (added.length === 0) return list
  const bySeq = new Map<number, T>()
  for (const e of list) bySeq.set(e.seq, e)
  let changed = false
  for (const e of added) {
    if (bySeq.get(e.seq) !== e) changed = true
    bySeq.set(e.seq, e)
  }
  if (!changed) return list
  return [...bySeq.values()].sort((a, b) => a.seq - b.seq).slice(-SHOWN_ENTRIES)
}

export const isMlsKind = (kind: unknown) => (MLS_KINDS as readonly unknown[]).includes(kind)

/** An MLS message posted sealed: the server does not know who sent it. */
export const isSealedMls = (m: Pick<Message, 'kind' | 'senderId'> | null | undefined) =>
  !!m && m.kind === 'mls' && (m.senderId === null || m.senderId === undefined)

/** `pending` with the chat's seq removed, when that is the seq it holds. */
function withoutPending(pending: Readonly<Record<string, number>>, chatId: string, seq: number): Readonly<Record<string, number>> {
  if (pending[chatId] !== seq) return pending
  const next = { ...pending }
  delete next[chatId]
  return next
}

/** The chat's messages with `message` in place, ascending by seq. */
export function withMessage(list: readonly Message[], message: Message): Message[] {
  const out = list.filter((m) => m.id !== message.id)
  out.push(message)
  return out.sort((a, b) => a.seq - b.seq)
}

function markPending(pending: Readonly<Record<string, number>>, messages: readonly Message[]): Readonly<Record<string, number>> {
  if (messages.length === 0) return pending
  const next = { ...pending }
  for (const m of messages) next[m.chatId] = Math.max(next[m.chatId] ?? 0, m.seq)
  return next
}

export class ChatList<E extends ChatEngine = ChatEngine> {
  readonly slice = new Slice<ChatListView>(EMPTY)

  constructor(private readonly root: StateRoot<E>) {}

  /** Counts chat-list requests, so that only the latest one's answer is applied. */
  private chatListAsk = 0

  private get view(): ChatListView {
    return this.slice.getSnapshot()
  }

  /** Nothing of a session on show. */
  reset(): void {
    this.slice.set(EMPTY)
  }

  /**
   * At a session's start: the cached list, read once the user's caches are open, unless the list has
   * arrived meanwhile; and from now on the open chat is marked read each time the page becomes visible
   * (what came into it while the window was hidden or minimised is seen only then).
   */
  startSession(s: Session<E>): void {
    const off = this.root.deps.onForeground?.(() => {
      const open = openChat.chatId
      if (open && this.root.live(s.gen)) void this.markRead(open)
    })
    if (off) s.unsubscribe.push(off)
    const fromCache = () => {
      if (!this.root.live(s.gen) || this.view.chats.length > 0) return
      const cached = readCachedChats(s.storage, s.userId)
      if (cached) this.slice.set({ chats: cached })
    }
    if (s.storage.opened) fromCache()
    else s.storage.cachesReady.then(fromCache, () => {})
  }

  // ---- chat list ----

  refreshChats = async (): Promise<void> => {
    const s = this.root.current
    if (!s) return
    // Answers can come back out of order: only the latest request's answer is applied, or a list read
    // before a change (a group founded since, say) would overwrite the one read after it.
    const ask = ++this.chatListAsk
    let list: ChatSummary[]
    try {
      list = await resourcesOf(this.root.deps.api).chats.list()
    } catch {
      return
    }
    if (!this.root.live(s.gen) || ask !== this.chatListAsk || !Array.isArray(list)) return
    const { chats, unsettled } = this.withSealedSenders(s, list)
    this.slice.set((st) => ({ chats, chatListLoaded: true, pendingSenders: markPending(st.pendingSenders, unsettled) }))
    for (const m of unsettled) this.settleSealed(s, m, false)
    writeItem(s.storage, KEYS.chats(s.userId), JSON.stringify(list))
    this.root.realtime.deliverListed(s)
    // Items of chats the user is no longer in can never be sent: they fail instead of waiting for ever.
    s.outbox?.chatsListed?.(list.map((c) => c.id))
  }

  /** One refresh 2.5 to 5 s from now, unless one is already waiting. */
  requestRefresh(): void {
    const s = this.root.current
    if (!s || s.refreshTimer !== null) return
    const delay = REFRESH_DELAY_MS + this.root.deps.random() * REFRESH_SPREAD_MS
    s.refreshTimer = this.root.timer(s, delay, () => {
      s.refreshTimer = null
      void this.refreshChats()
    })
  }

  /**
   * Moves the chat to the top with its new last message, one more unread unless it is the user's own or
   * `seen` (its chat open on a visible page); a message already listed changes nothing.
   */
  updateEntry(s: Session<E>, m: Message, own: boolean, seen: boolean): void {
    this.slice.set((st) => this.entryUpdate(s, st, m, own, seen))
  }

  private entryUpdate(s: Session<E>, st: ChatListView, m: Message, own: boolean, seen: boolean): Partial<ChatListView> {
    const index = st.chats.findIndex((c) => c.id === m.chatId)
    if (index < 0) return {}
    const chat = st.chats[index]!
    const last = chat.lastMessage
    if (last && (last.id === m.id || (typeof last.seq === 'number' && m.seq <= last.seq))) return {}
    const shown = own && m.senderId !== s.userId ? { ...m, senderId: s.userId } : m
    const next: ChatSummary = {
      ...chat,
      lastMessage: shown,
      unread: own || seen ? chat.unread : (chat.unread ?? 0) + 1,
    }
    return { chats: [next, ...st.chats.slice(0, index), ...st.chats.slice(index + 1)] }
  }

  /** A direct chat's peer receipts raised to the frame's values, never lowered. */
  raisePeerReceipts(chatId: string, deliveredSeq: unknown, readSeq: unknown): void {
    const up = (old: number | undefined, value: unknown) => (typeof value === 'number' && value > (old ?? 0) ? value : (old ?? 0))
    this.slice.set((st) => ({
      chats: st.chats.map((c) =>
        c.id === chatId ? { ...c, peerDeliveredSeq: up(c.peerDeliveredSeq, deliveredSeq), peerReadSeq: up(c.peerReadSeq, readSeq) } : c,
      ),
    }))
  }

  // ---- messages ----

  setMessages(s: Session<E>, update: (m: Readonly<Record<string, Message[]>>) => Record<string, Message[]> | null): void {
    const next = update(this.view.messages)
    if (next === null) return
    this.slice.set({ messages: next })
    this.root.cancelTimer(s, s.cacheTimer)
    s.cacheTimer = this.root.timer(s, MESSAGE_CACHE_DELAY_MS, () => {
      s.cacheTimer = null
      this.writeMessageCache(s)
    })
  }

  private writeMessageCache(s: Session<E>): void {
    for (const [chatId, list] of Object.entries(this.view.messages)) {
      writeItem(s.storage, KEYS.messages(s.userId, chatId), JSON.stringify(list.slice(-MESSAGE_CACHE_SIZE)))
    }
  }

  loadMessages = async (chatId: string): Promise<void> => {
    const s = this.root.current
    if (!s) return
    if (!this.view.messages[chatId]) {
      // The cache is read once the user's caches are open (at once, after the session's first moments).
      const fromCache = () => {
        if (!this.root.live(s.gen) || this.view.messages[chatId]) return
        const cached = readCachedMessages(s.storage, s.userId, chatId)
        if (cached) {
          this.setMessages(s, (all) => (all[chatId] ? null : { ...all, [chatId]: cached.filter((m) => !isMlsKind(m.kind)) }))
        }
      }
      if (s.storage.opened) fromCache()
      else s.storage.cachesReady.then(fromCache, () => {})
    }
    let answer: Message[]
    try {
      answer = await resourcesOf(this.root.deps.api).messages.list(chatId)
    } catch {
      return
    }
    if (!this.root.live(s.gen) || !Array.isArray(answer)) return
    const list = answer.filter((m) => !isMlsKind(m.kind)).sort((a, b) => a.seq - b.seq)
    // An answer equal to what is shown leaves the list as it is: the screen is not assembled and
    // drawn again for nothing on every opening.
    this.setMessages(s, (all) => (sameJson(all[chatId], list) ? null : { ...all, [chatId]: list }))
  }

  // ---- display entries of MLS chats ----

  /**
   * Reads the newest display entries of an MLS chat from the engine into the store (once per opening
   * of the chat; afterwards the engine's change notifications bring each new row). What arrived
   * meanwhile stays: the answer is merged, never put in place of newer rows.
   */
  loadEntries = async (chatId: string): Promise<void> => {
    const s = this.root.current
    const engine = s?.mls
    if (!s || !engine) return
    let list: ChatEntryLike[]
    try {
      list = await engine.history(chatId, SHOWN_ENTRIES)
    } catch {
      return
    }
    if (!this.root.live(s.gen) || s.mls !== engine) return
    this.slice.set((st) => {
      const old = st.entries[chatId]
      // The list as read is the list: an answer equal to what is shown changes nothing.
      const next = old ? withEntries(old, list) : list
      return next === old ? {} : { entries: { ...st.entries, [chatId]: next } }
    })
  }

  /** Rows the engine stored: into the chat's entries when the chat's entries are loaded. */
  addEntries(chatId: string, added: readonly ChatEntryLike[]): void {
    this.slice.set((st) => {
      const old = st.entries[chatId]
      if (!old) return {}
      const next = withEntries(old, added)
      return next === old ? {} : { entries: { ...st.entries, [chatId]: next } }
    })
  }

  /** The entries of the chats that are loaded, read again after a change the engine did not spell out. */
  reloadEntries(chatId: string): void {
    if (this.view.entries[chatId]) void this.loadEntries(chatId)
  }

  /** A message the server answered for a sent item: added to its chat unless it is there already. */
  addSent(s: Session<E>, chatId: string, m: Message): void {
    this.setMessages(s, (all) => {
      const list = all[chatId] ?? []
      return list.some((x) => x.id === m.id) ? null : { ...all, [chatId]: withMessage(list, m) }
    })
  }

  // ---- sealed MLS messages ----

  /** A message that this user sent, including this device's own sealed messages (sender unknown to the server). */
  isOwn(s: Session<E>, m: Message): boolean {
    if (m.senderId === s.userId) return true
    if (m.senderId !== null && m.senderId !== undefined) return false
    const engine = s.mls
    if (m.clientId && engine?.sending?.has(m.clientId)) return true
    if (m.clientId && s.outbox?.list().some((i) => i.clientId === m.clientId && i.chatId === m.chatId)) return true
    if (engine?.isOwn?.(m.chatId, m)) return true
    return engine?.ownSealed?.get(m.chatId) === m.seq
  }

  /**
   * Marks a sealed message of a frame as waiting for its sender, and finds it out; `applied` settles
   * once the engine has taken the frame (then the sender is known without another read).
   */
  awaitSender(s: Session<E>, m: Message, applied?: Promise<unknown>): void {
    this.slice.set((st) => ({ pendingSenders: markPending(st.pendingSenders, [m]) }))
    this.settleSealed(s, m, true, 0, applied)
  }

  /**
   * A server list with the senders of its sealed last messages filled in where this session knows
   * them; the sealed last messages whose sender only the engine can tell come back as `unsettled`.
   */
  private withSealedSenders(s: Session<E>, list: ChatSummary[]): { chats: ChatSummary[]; unsettled: Message[] } {
    const unsettled: Message[] = []
    const engineComing = s.mls !== null || this.root.engine.slice.getSnapshot().mlsState === 'starting'
    const chats = list.map((chat) => {
      const last = chat.lastMessage
      if (!last || !isSealedMls(last) || typeof last.seq !== 'number') return chat
      const m: Message = { ...last, chatId: chat.id }
      // The server cannot tell who sent a sealed message, so its unread count takes the user's own for
      // someone else's; a chat whose last message is the user's own has nothing unread before it.
      if (this.isOwn(s, m)) return { ...chat, unread: 0, lastMessage: { ...last, senderId: s.userId } }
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
  settleSealed(s: Session<E>, m: Message, fromFrame: boolean, attempt = 0, applied?: Promise<unknown>): void {
    const engine = s.mls
    if (!engine) {
      if (this.root.engine.slice.getSnapshot().mlsState === 'off') this.sealedSettled(s, m, null, fromFrame)
      else s.sealedWaiting.push({ m, fromFrame })
      return
    }
    void (async () => {
      // The frame's message as the engine took it; else a sync, queued now, runs after the message was
      // stored, so it applies it (or has, when it is not the first device to ask).
      await (applied ?? engine.sync(m.chatId)).catch(() => {})
      let sender: string | null | undefined
      try {
        sender = await engine.senderOf?.(m.chatId, m.seq)
      } catch {
        sender = undefined
      }
      if (!this.root.live(s.gen)) return
      if (sender === undefined && attempt < SENDER_ASKS) {
        // Not applied yet (the engine's read failed or is behind): the message stays pending, so it
        // neither counts nor notifies as someone else's, and the engine is asked again a little later.
        this.root.timer(s, SENDER_ASK_MS * 2 ** attempt, () => this.settleSealed(s, m, fromFrame, attempt + 1))
        return
      }
      this.sealedSettled(s, m, sender, fromFrame)
    })()
  }

  /**
   * `sender` is who the engine says sent the message: a user id, null when it applied the message but
   * no sender came out of it, undefined when it has not applied it yet (then a later list read asks
   * again). Receipts go only for a message known to be someone else's: one whose sender is not known
   * may be the user's own, sent sealed from another device.
   */
  sealedSettled(s: Session<E>, m: Message, sender: string | null | undefined, fromFrame: boolean): void {
    const known = s.sealedSenders.get(m.chatId)
    if (sender !== undefined && (!known || known.seq <= m.seq)) s.sealedSenders.set(m.chatId, { seq: m.seq, sender })
    const own = sender === s.userId || this.isOwn(s, m)
    const shown: Message = own ? { ...m, senderId: s.userId } : sender ? { ...m, senderId: sender } : m
    // Seen only in the open chat of a visible page (as a frame's plain message).
    const seen = openChat.chatId === m.chatId && this.root.deps.isForeground()
    this.slice.set((st) => {
      const pendingSenders = withoutPending(st.pendingSenders, m.chatId, m.seq)
      // A frame's message moves its chat up; one the list holds already (read from the server while
      // the engine was asked, or listed in the first place) only gets its sender filled in, in the
      // same change that ends its wait, so it never shows (or notifies) without one.
      const update = fromFrame ? this.entryUpdate(s, st, shown, own, seen) : {}
      const chats = (update.chats ?? st.chats).map((c) =>
        c.id === m.chatId && c.lastMessage?.seq === m.seq && isSealedMls(c.lastMessage) && shown.senderId
          ? { ...c, lastMessage: { ...c.lastMessage, senderId: shown.senderId }, ...(own && !fromFrame ? { unread: 0 } : {}) }
          : c,
      )
      return { ...update, pendingSenders, chats }
    })
    if (own || typeof sender !== 'string') return
    if (fromFrame) {
      this.root.realtime.deliver(s, m.chatId, m.seq)
      if (seen) this.root.realtime.sendFrame({ type: 'read', chatId: m.chatId, seq: m.seq })
    } else {
      // A listed message now known to be someone else's: reported as the list's others are.
      this.root.realtime.deliverListed(s)
    }
  }

  /** Sealed messages that waited for the engine: settled by it, or with no sender when none will come. */
  settleWaiting(s: Session<E>, engineUp: boolean): void {
    for (const w of s.sealedWaiting.splice(0)) {
      if (engineUp) this.settleSealed(s, w.m, w.fromFrame)
      else this.sealedSettled(s, w.m, null, w.fromFrame)
    }
  }

  // ---- receipts ----

  markRead = async (chatId: string): Promise<void> => {
    const s = this.root.current
    if (!s) return
    const { messages } = resourcesOf(this.root.deps.api)
    const chat = this.view.chats.find((c) => c.id === chatId)
    try {
      if (chat?.mls) {
        const engine = s.mls
        if (engine) {
          const seq = await engine.readThrough(chatId)
          if (seq && this.root.live(s.gen)) {
            await this.root.sleep(s, engine.receiptDelayMs(chatId, seq, this.root.deps.random))
            if (this.root.live(s.gen)) await messages.markRead(chatId, seq)
          }
        }
        void this.refreshChats()
        return
      }
      const last = this.view.messages[chatId]?.at(-1)
      if (!last) return
      await messages.markRead(chatId, last.seq)
      void this.refreshChats()
    } catch {
      // receipts are best-effort
    }
  }
}
