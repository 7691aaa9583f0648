// The outbox and the uploads of a session: built when it starts, their items and upload progress
// mirrored for the screens, the sends that queue items, and the engine's view of what is unsent.
import type { Message, StickerRef } from '@/platform/api/contract/messages'
import { resourcesOf } from '@/platform/api/resources'
import type { MediaRef } from '@/platform/mls/payload'
import type { MlsHooks } from '@/platform/mls/start'
import { FILE_LOST } from '@/platform/outbox/items'
import { Outbox } from '@/platform/outbox/outbox'
import { plainSender, sendOutboxItem } from '@/platform/outbox/send'
import { isMlsKind } from './chat-list'
import { OUTBOX_TICK_MS } from './constants'
import type { ChatEngine, UploadsLike } from './engine-and-uploads'
import type { NewOutboxItem, OutboxFile, OutboxItem } from '@/platform/outbox/items'
import { KEYS, readItem, sessionStorageOf } from './persistence'
import type { Session, StateRoot } from './session-and-deps'
import type { OutboxView } from './views'
import { Slice } from '@/shared/lib/slice'

const EMPTY: OutboxView = { pending: [], uploadProgress: {} }

/** A file to send: its data travel beside the item and are never stored. */
export interface FileToSend {
  uri: string
  name: string
  mime: string
  blob?: Blob | null
}

export class OutboxWiring<E extends ChatEngine = ChatEngine> {
  readonly slice = new Slice<OutboxView>(EMPTY)

  constructor(private readonly root: StateRoot<E>) {}

  reset(): void {
    this.slice.set(EMPTY)
  }

  /** The session's outbox and uploads; without them the session still reads, and sending waits for the next session. */
  startSession(s: Session<E>): void {
    const { deps } = this.root
    const open = () => this.root.live(s.gen) !== null
    try {
      const uploads = deps.createUploads(deps.api, s.userId, {
        lowData: this.root.preferences.slice.getSnapshot().lowData,
        crypto: null,
        storage: sessionStorageOf(s.storage, open),
      })
      s.uploads = uploads
      Promise.resolve()
        .then(() => uploads.seals.load())
        .catch(() => {})
      s.unsubscribe.push(
        uploads.manager.subscribe((key, fraction) => {
          if (!open()) return
          this.slice.set((st) => {
            const next = { ...st.uploadProgress }
            if (fraction === null) delete next[key]
            else next[key] = fraction
            return { uploadProgress: next }
          })
        }),
      )
      // The plain branch and the engine's sends are bounded by time-outs on the state's clock: a post
      // that never answers fails as a network failure and the other chats' messages go on.
      const sendPlain = plainSender({
        messages: resourcesOf(deps.api).messages,
        uploadFile: (clientId, file, blob) => uploads.uploadFile(clientId, file, blob ?? undefined),
        blobOf: (clientId) => s.blobs.get(clientId),
        timer: deps.clock,
      })
      const outboxKey = KEYS.outbox(s.userId)
      const chats = () => this.root.chatList.slice.getSnapshot().chats
      const outbox = new Outbox<unknown>({
        store: {
          load: async () => {
            await s.storage.ready
            const text = readItem(s.storage, outboxKey)
            try {
              const items: unknown = text === null ? [] : JSON.parse(text)
              return Array.isArray(items) ? (items as OutboxItem[]) : []
            } catch {
              return []
            }
          },
          // Settles once the list is on disk (the durable store inside the window): an added
          // message counts as queued only then. The sealed storage makes room for it by evicting
          // caches, which the server can give again, when the page's storage is full.
          save: async (items) => {
            if (!open()) return
            await s.storage.writeDurably(outboxKey, JSON.stringify(items))
          },
        },
        sender: (item, route) =>
          sendOutboxItem(
            item,
            {
              chatIsMls: (chatId) => chats().find((c) => c.id === chatId)?.mls,
              mlsEngine: () => (this.root.live(s.gen) ? s.mls : null),
              uploadSealed: (it) => uploads.uploadSealed(it.clientId, it.file),
              sendPlain,
              timer: deps.clock,
            },
            route,
          ),
        onSent: (item, value) => {
          if (open()) this.onSent(s, uploads, item, value)
        },
        now: () => deps.clock.now(),
      })
      s.outbox = outbox
      s.unsubscribe.push(
        outbox.subscribe((items) => {
          if (open()) this.slice.set({ pending: [...items] })
        }),
      )
      s.outboxLoaded = outbox
        .init()
        .then(() => {
          if (!open()) return
          this.slice.set({ pending: [...outbox.list()] })
          // Records of lost files are dropped too, which aborts their server uploads.
          const keep = outbox
            .list()
            .filter((i) => i.failed !== FILE_LOST)
            .map((i) => i.clientId)
          Promise.resolve()
            .then(() => Promise.all([uploads.manager.retainOnly(keep), uploads.seals.retainOnly(keep)]))
            .catch(() => {})
          outbox.flush()
        })
        .catch(() => {})
      const tick = () => {
        const due = outbox.nextDue()
        if (due !== null && due <= deps.clock.now()) outbox.flush()
        this.root.timer(s, OUTBOX_TICK_MS, tick)
      }
      this.root.timer(s, OUTBOX_TICK_MS, tick)
    } catch (err) {
      console.error('outbox unavailable:', err)
    }
  }

  /** At sign-out: the outbox is forgotten, every upload cancelled and the uploads forgotten. */
  async stop(s: Session<E>): Promise<void> {
    s.outbox = null
    if (s.uploads) {
      await Promise.resolve()
        .then(() => s.uploads?.manager.cancelAll())
        .catch(() => {})
      s.uploads = null
    }
  }

  private onSent(s: Session<E>, uploads: UploadsLike, item: OutboxItem, value: unknown): void {
    s.blobs.delete(item.clientId)
    if (item.file) {
      Promise.resolve()
        .then(() => uploads.manager.forget(item.clientId))
        .then(() => uploads.seals.remove(item.clientId))
        .catch(() => {})
    }
    const message = value as Partial<Message> | null
    if (
      message &&
      message.kind !== 'mls' &&
      !isMlsKind(message.kind) &&
      typeof message.id === 'string' &&
      typeof message.seq === 'number'
    ) {
      const chatId = typeof message.chatId === 'string' ? message.chatId : item.chatId
      this.root.chatList.addSent(s, chatId, message as Message)
    }
    void this.root.chatList.refreshChats()
  }

  /**
   * Queues an item; settles once it is stored, so that the composer lets go of the text only then.
   * Rejects when it could not be stored (or there is no outbox): the text was not taken.
   */
  private async queue(item: NewOutboxItem, blob?: Blob | null): Promise<void> {
    const s = this.root.current
    if (!s?.outbox) throw new Error('the outbox is not available')
    if (blob) s.blobs.set(item.clientId, blob)
    try {
      await s.outbox.add(item)
    } catch (err) {
      s.blobs.delete(item.clientId)
      throw err
    }
  }

  private mlsFlag(chatId: string): { mls?: boolean } {
    const chat = this.root.chatList.slice.getSnapshot().chats.find((c) => c.id === chatId)
    return chat ? { mls: chat.mls } : {}
  }

  private newClientId(): string {
    return this.root.deps.newClientId()
  }

  sendText = (chatId: string, body: string, clientId?: string): Promise<void> =>
    this.queue({ clientId: clientId || this.newClientId(), chatId, body, ...this.mlsFlag(chatId) })

  sendSticker = (chatId: string, sticker: StickerRef): Promise<void> =>
    this.queue({ clientId: this.newClientId(), chatId, sticker, ...this.mlsFlag(chatId) })

  sendFile = (
    chatId: string,
    file: FileToSend,
    kind: OutboxFile['kind'],
    extra?: Record<string, unknown>,
    forwardOf?: string,
  ): Promise<void> =>
    this.queue(
      {
        clientId: this.newClientId(),
        chatId,
        file: { uri: file.uri, name: file.name, mime: file.mime, kind, extra: extra ?? {} },
        ...(forwardOf ? { forwardOf } : {}),
        ...this.mlsFlag(chatId),
      },
      file.blob,
    )

  forwardMedia = (chatId: string, media: MediaRef): Promise<void> => this.queue({ clientId: this.newClientId(), chatId, media, mls: true })

  retrySend = (clientId: string): void => {
    this.root.current?.outbox?.retry(clientId)
  }

  dropSend = async (clientId: string): Promise<void> => {
    const s = this.root.current
    if (!s) return
    const uploads = s.uploads
    if (uploads) {
      await Promise.resolve()
        .then(() => uploads.manager.cancel(clientId))
        .catch(() => {})
      await Promise.resolve()
        .then(() => uploads.seals.remove(clientId))
        .catch(() => {})
    }
    s.blobs.delete(clientId)
    if (this.root.live(s.gen)) s.outbox?.drop(clientId)
  }

  /** What the engine may read of the outbox: the unsent text, sticker and media of a client id. */
  hooks(s: Session<E>): MlsHooks {
    const item = (clientId: string) => s.outbox?.list().find((i) => i.clientId === clientId)
    return {
      unsentText: (clientId) => {
        const it = item(clientId)
        return it && !it.sticker && !it.file && !it.media ? (it.body ?? '') : null
      },
      unsentSticker: (clientId) => item(clientId)?.sticker ?? null,
      unsentMedia: (clientId, fileId) => {
        const it = item(clientId)
        if (!it) return null
        if (it.media) return it.media.fileId === fileId ? it.media : null
        if (!it.file) return null
        const sealed = s.uploads?.seals.peek(clientId) as Partial<MediaRef> | null | undefined
        if (!sealed || sealed.fileId !== fileId) return null
        return { ...sealed, name: it.file.name, ...(it.file.extra ?? {}) } as MediaRef
      },
      secretText: () => null,
    }
  }
}
