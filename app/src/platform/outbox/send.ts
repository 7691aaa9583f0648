// How one outbox item is sent: an MLS chat's item through the chat engine, any other through the
// server's plain message endpoints after the upload of its file; and which failures are worth a retry.
import { MalformedAnswerError } from '@/platform/api/check'
import type { UploadedFile } from '@/platform/api/contract/files'
import type { Message, StickerRef } from '@/platform/api/contract/messages'
import { ApiError } from '@/platform/api/errors'
import type { MessagePost, MessagesResource } from '@/platform/api/resources/messages'
import { withDeadline, type DeadlineTimer } from '@/shared/lib/deadline'
import { E2E_MEDIA_PHONE_ONLY } from '@/platform/media/errors'
import type { MediaRef } from '@/platform/mls/payload'
import type { SendRoute } from '@/platform/mls/types'
import type { OutboxFile, OutboxItem, SendResult } from './items'

/**
 * The chat engine's sending, as the outbox uses it. The signal aborts a send that outlived its time-out:
 * a send still waiting in its chat's queue does not start, and one that is posting stops.
 */
export interface MlsSendEngine {
  send(chatId: string, text: string, clientId: string, signal?: AbortSignal, route?: SendRoute): Promise<Message>
  sendSticker(chatId: string, sticker: StickerRef, clientId: string, signal?: AbortSignal, route?: SendRoute): Promise<Message>
  sendMedia(chatId: string, media: MediaRef, clientId: string, caption?: string, signal?: AbortSignal, route?: SendRoute): Promise<Message>
}

export interface SendHooks {
  /** From the current chat list; undefined when the chat is not in it. */
  chatIsMls(chatId: string): boolean | undefined
  mlsEngine(): MlsSendEngine | null
  uploadSealed(item: OutboxItem): Promise<MediaRef>
  sendPlain(item: OutboxItem): Promise<Message>
  /**
   * Longest wait for one engine send as a whole (its wait in the chat's queue, reading the chat, the
   * posts); a send that takes longer counts as a network failure.
   */
  engineTimeoutMs?: number
  /** Longest wait for one post of an engine send: the plain sender's request time-out by default. */
  requestTimeoutMs?: number
  /** The clock of the time-outs (the page's timers by default). */
  timer?: DeadlineTimer
}

export const ENGINE_TIMEOUT_MS = 120000
/**
 * Longest wait for one message request, on either road: the plain sender's posts and each post of an
 * engine send. A hung post ends after it and the item is retried in its place.
 */
export const REQUEST_TIMEOUT_MS = 30000

const NOT_READY = 'not_ready'
const NOT_READY_YET = { retry: true, error: NOT_READY, waiting: true } as const
export const PHONE_ONLY = E2E_MEDIA_PHONE_ONLY

function codeOf(err: unknown): unknown {
  return typeof err === 'object' && err !== null ? (err as { code?: unknown }).code : undefined
}

/**
 * Whether a failed send may pass when tried again, and the error text the item keeps. A refusal because
 * the chat cannot take messages yet ("not_ready": no engine, or its group is still being set up) is no
 * try of the item: it waits without using up its tries.
 */
export function classifySendError(err: unknown): { retry: boolean; error: string; waiting?: true } {
  const code = codeOf(err)
  if (code === 'not_ready') return NOT_READY_YET
  if (code === 'unverified_epoch') return { retry: true, error: code }
  if (code === 'device_removed' || code === 'no_device') return { retry: false, error: 'device_removed' }
  if (code === PHONE_ONLY) return { retry: false, error: PHONE_ONLY }
  // The server took the request but answered with something the page cannot use: tried again (the
  // client id makes the server answer a repeat with what it stored), under its own code.
  if (err instanceof MalformedAnswerError) return { retry: true, error: err.code }
  if (err instanceof ApiError) {
    const retry = err.status === 0 || err.status === 429 || err.status >= 500
    return { retry, error: err.code }
  }
  return { retry: true, error: 'network' }
}

/**
 * Sends one item; never throws. The route (the outbox's) goes with the engine's sends (text and
 * sticker sends may go sealed), each post of which is held to the request time-out as the plain
 * sender's posts are: a hung post ends after the same time on either road and the item is retried in
 * its place, under its client id, so the server answers the retry with the message it already holds.
 */
export async function sendOutboxItem(item: OutboxItem, hooks: SendHooks, route?: SendRoute): Promise<SendResult<Message>> {
  try {
    const isMls = hooks.chatIsMls(item.chatId)
    if (item.mls === undefined && isMls === undefined) return { ok: false, ...NOT_READY_YET }
    if (item.mls === true || isMls === true) {
      const engine = hooks.mlsEngine()
      if (!engine) return { ok: false, ...NOT_READY_YET }
      const limit = hooks.engineTimeoutMs ?? ENGINE_TIMEOUT_MS
      const bounded = (send: (signal: AbortSignal) => Promise<Message>) => withDeadline(limit, send, undefined, hooks.timer)
      // Each post of the send is held to the same request time-out as a plain chat's post.
      const requestLimit = hooks.requestTimeoutMs ?? REQUEST_TIMEOUT_MS
      const posts: SendRoute = {
        sealed: route?.sealed ?? true,
        plainPostBegins: route ? () => route.plainPostBegins() : async () => {},
        post: (work, outer) => withDeadline(requestLimit, work, outer, hooks.timer),
      }
      const chat = item.chatId
      const id = item.clientId
      let value: Message
      if (item.media) {
        const media = item.media
        value = await bounded((signal) => engine.sendMedia(chat, media, id, item.body, signal, posts))
      } else if (item.file) {
        const media = await hooks.uploadSealed(item)
        value = await bounded((signal) => engine.sendMedia(chat, media, id, item.body, signal, posts))
      } else if (item.sticker) {
        const sticker = item.sticker
        value = await bounded((signal) => engine.sendSticker(chat, sticker, id, signal, posts))
      } else {
        value = await bounded((signal) => engine.send(chat, item.body ?? '', id, signal, posts))
      }
      return { ok: true, value }
    }
    return { ok: true, value: await hooks.sendPlain(item) }
  } catch (err) {
    return { ok: false, ...classifySendError(err) }
  }
}

export interface PlainSenderDeps {
  messages: Pick<MessagesResource, 'send'>
  uploadFile(clientId: string, file: OutboxFile, blob?: Blob | null): Promise<Pick<UploadedFile, 'fileId'>>
  /** The in-memory data of an item's file, when the page still holds them. */
  blobOf?(clientId: string): Blob | null | undefined
  timeoutMs?: number
  /** The clock of the time-outs (the page's timers by default). */
  timer?: DeadlineTimer
}

/**
 * The plain branch: a sticker, a text, or a file uploaded first and then sent by its file id. Every
 * request is bounded by a time-out; the client id lets the server answer a repeated send with the
 * message it already stored.
 */
export function plainSender(deps: PlainSenderDeps): (item: OutboxItem) => Promise<Message> {
  const limit = deps.timeoutMs ?? REQUEST_TIMEOUT_MS
  const post = (chatId: string, body: MessagePost) =>
    withDeadline(limit, (signal) => deps.messages.send(chatId, body, { signal }), undefined, deps.timer)
  return async (item) => {
    if (item.sticker) {
      const { pack, sticker } = item.sticker
      return post(item.chatId, { sticker: { pack, sticker }, clientId: item.clientId })
    }
    if (!item.file) {
      return post(item.chatId, {
        body: item.body ?? '',
        clientId: item.clientId,
        ...(item.forwardOf ? { forwardOf: item.forwardOf } : {}),
      })
    }
    const uploaded = await deps.uploadFile(item.clientId, item.file, deps.blobOf?.(item.clientId) ?? null)
    return post(item.chatId, {
      fileId: uploaded.fileId,
      clientId: item.clientId,
      ...(item.body !== undefined ? { body: item.body } : {}),
      ...(item.forwardOf ? { forwardOf: item.forwardOf } : {}),
    })
  }
}
