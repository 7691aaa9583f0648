// The session's realtime connection and the dispatch of its frames, in arrival order: the listeners
// first, then messages (list entries, message cache, engine syncs, delivery and read receipts),
// edits, receipts, chat and device changes, and the ban that ends the session.
import type { Message } from '@/platform/api/contract/messages'
import type { ClientFrame, ServerEvent } from '@/platform/api/contract/realtime'
import { isMlsKind, isSealedMls, withMessage } from './chat-list'
import type { ChatEngine } from './engine-and-uploads'
import { openChat } from './open-chat'
import type { Session, StateRoot } from './session-and-deps'
import type { RealtimeView } from './views'
import { Slice } from '@/shared/lib/slice'

export class RealtimeDispatch<E extends ChatEngine = ChatEngine> {
  readonly slice = new Slice<RealtimeView>({ online: false, devicesVersion: 0 })
  private readonly listeners = new Set<(event: ServerEvent) => void>()

  constructor(private readonly root: StateRoot<E>) {}

  /** Offline, as without a session (the devices counter keeps counting). */
  reset(): void {
    this.slice.set({ online: false })
  }

  /** Opens the session's connection; its frames, online changes and end reach only this session. */
  connect(s: Session<E>): void {
    const { root } = this
    s.connection = root.deps.connect(
      s.token,
      (event) => {
        if (root.live(s.gen)) this.dispatch(s, event)
      },
      (online) => {
        if (root.live(s.gen)) this.setOnline(s, online)
      },
      () => {
        if (root.live(s.gen)) void root.signOut()
      },
    )
  }

  /** Sends the frame when the connection is open; otherwise drops it. */
  sendFrame = (frame: ClientFrame): boolean => this.root.current?.connection?.send(frame) ?? false

  /** Passes every frame to `handler` before the state handles it; answers the unsubscribe function. */
  listen = (handler: (event: ServerEvent) => void): (() => void) => {
    this.listeners.add(handler)
    return () => this.listeners.delete(handler)
  }

  private setOnline(s: Session<E>, online: boolean): void {
    if (!online) s.hello = null
    this.slice.set({ online })
    if (!online) return
    const { chatList } = this.root
    // A list that could not be read at the start (offline then) is read as soon as the server is back.
    if (!chatList.slice.getSnapshot().chatListLoaded) void chatList.refreshChats()
    s.outbox?.wake()
    this.root.engine.online(s)
  }

  private dispatch(s: Session<E>, event: ServerEvent): void {
    for (const handler of [...this.listeners]) {
      try {
        handler(event)
      } catch (err) {
        console.error('realtime listener failed:', err)
      }
    }
    if (!this.root.live(s.gen)) return
    const { chatList } = this.root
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
          chatList.setMessages(s, (all) => {
            const list = all[m.chatId]
            if (!list || !list.some((x) => x.id === m.id)) return null
            return { ...all, [m.chatId]: list.map((x) => (x.id === m.id ? m : x)) }
          })
        }
        chatList.requestRefresh()
        return
      }
      case 'error':
        if (event.error === 'banned') void this.root.signOut()
        return
      case 'receipt':
        return this.onReceipt(s, event)
      case 'chat':
        void chatList.refreshChats()
        if (typeof event.chatId === 'string') s.mls?.refresh(event.chatId).catch(() => {})
        return
      case 'devices':
        this.slice.set((st) => ({ devicesVersion: st.devicesVersion + 1 }))
        return
      default:
        return
    }
  }

  private onMessage(s: Session<E>, m: Message): void {
    if (!m || typeof m.chatId !== 'string' || typeof m.seq !== 'number') return
    const { chatList } = this.root
    const chat = chatList.slice.getSnapshot().chats.find((c) => c.id === m.chatId)
    // Seen: the chat is open and the page is visible. A message that comes into the open chat of a
    // hidden or minimised window counts as unread and is not reported read until the page shows again.
    const seen = openChat.chatId === m.chatId && this.root.deps.isForeground()
    const own = chatList.isOwn(s, m)
    const receipts = (delivered: boolean, read: boolean) => {
      if (own) return
      if (delivered) this.deliver(s, m.chatId, m.seq)
      if (read) this.sendFrame({ type: 'read', chatId: m.chatId, seq: m.seq })
    }
    if (isMlsKind(m.kind)) {
      // The engine applies the frame's message itself when it is the chat's next; on a gap it reads on.
      const engine = s.mls
      const applied = engine ? (engine.take ? engine.take(m) : engine.sync(m.chatId)) : undefined
      applied?.catch(() => {})
      // A chat listed as plain whose group was founded after the list was read (a new direct chat,
      // for one), or not listed yet because the list was being read meanwhile: the list is read
      // again, or the chat would open as a plain one.
      if (!chat?.mls) chatList.requestRefresh()
      if (m.kind === 'mls_commit') return
      if (!own && isSealedMls(m)) {
        // Sealed: whose it is shows only once the engine has read it.
        chatList.awaitSender(s, m, applied)
      } else {
        chatList.updateEntry(s, m, own, seen)
        receipts(true, seen)
      }
    } else {
      if (typeof m.id !== 'string') return
      chatList.setMessages(s, (all) => {
        const list = all[m.chatId] ?? []
        if (list.some((x) => x.id === m.id)) return null
        const rest = m.clientId ? list.filter((x) => x.clientId !== m.clientId) : list
        return { ...all, [m.chatId]: withMessage(rest, m) }
      })
      chatList.updateEntry(s, m, own, seen)
      receipts(chat?.kind !== 'channel', seen)
    }
    if (!chat) chatList.requestRefresh()
  }

  /**
   * Reports as delivered what reached this device without a realtime frame: messages that came while
   * the app was closed or the connection was down. For every listed chat (not a channel) with unread
   * messages, up to its last message, once; a frame that cannot go out now goes at the next hello.
   */
  deliverListed(s: Session<E>): void {
    const { chats, pendingSenders } = this.root.chatList.slice.getSnapshot()
    for (const chat of chats) {
      const seq = chat.lastMessage?.seq
      if (chat.kind === 'channel' || !(chat.unread > 0) || typeof seq !== 'number') continue
      // The user's own message (also one sent sealed from another device, once its sender is known, or
      // while it is not yet) is not reported: receipts are for what others sent.
      if (chat.lastMessage?.senderId === s.userId || (pendingSenders[chat.id] ?? 0) >= seq) continue
      // A sealed message whose sender is not known yet may be the user's own: it is reported once the
      // engine names someone else.
      if (isSealedMls(chat.lastMessage)) continue
      this.deliver(s, chat.id, seq)
    }
  }

  /**
   * Reports a chat's messages up to `seq` as delivered, unless they were already: a message that comes
   * both in a frame and in the list, or in a frame again after a reconnection, is reported once.
   */
  deliver(s: Session<E>, chatId: string, seq: number): void {
    if ((s.delivered.get(chatId) ?? 0) >= seq) return
    if (this.sendFrame({ type: 'delivered', chatId, seq })) s.delivered.set(chatId, seq)
  }

  private onReceipt(s: Session<E>, r: Extract<ServerEvent, { type: 'receipt' }>): void {
    const { chatList } = this.root
    const chat = chatList.slice.getSnapshot().chats.find((c) => c.id === r.chatId)
    if (!chat) return
    if (chat.kind === 'group') {
      chatList.requestRefresh()
      return
    }
    if (chat.kind !== 'direct' || r.userId === s.userId) return
    chatList.raisePeerReceipts(r.chatId, r.deliveredSeq, r.readSeq)
  }
}
