// A chat's messages (read and cached by the app state) and the changes to single messages: editing,
// deleting for everyone, forwarding (a text naming its origin, or an own file the server sends
// again), bot buttons and reports.
import { answerOf, arrayOf, nullable, num, object, optional, str, type Check } from '@/platform/api/check'
import type { CallOptions, Caller } from '@/platform/api/client'
import type { ForwardOf, ForwardOrigin, Message, MessageAttachment, StickerRef } from '@/platform/api/contract/messages'
import { count, path } from '@/platform/api/paths'

/** A server message, by the members the app state and the rows read. */
export const message: Check<Message> = object<Message>({
  id: str,
  chatId: str,
  seq: num,
  senderId: nullable(str),
  clientId: str,
  // New kinds may come; the rows draw an unknown kind as text.
  kind: str as Check<Message['kind']>,
  body: str,
  attachment: optional(object<MessageAttachment>({ fileId: str, kind: str as Check<MessageAttachment['kind']>, size: num })),
  deletedAt: nullable(str),
  createdAt: str,
})
const messageList = answerOf('GET /chats/{id}/messages', arrayOf(message))

const sentMessage = (answer: string) => answerOf(answer, object<Pick<Message, 'id' | 'chatId'>>({ id: str, chatId: str }))
const forwarded = sentMessage('POST /chats/{id}/messages')
const sent = answerOf('POST /chats/{id}/messages', message)
const botAnswer = answerOf('POST /chats/{id}/messages/{messageId}/callback', object<{ queryId: string }>({ queryId: str }))

export interface ReportBody {
  kind: 'message' | 'user' | 'chat'
  targetId: string
  /** Only for a message report: the chat it is in. */
  chatId?: string
  reason: string
}

/**
 * One plain message: a text (`body`), a sticker, or a file the server holds (`fileId`, with `body` as
 * its caption). The client id makes a repeated post answer the message already stored.
 */
export interface MessagePost {
  clientId: string
  body?: string
  fileId?: string
  sticker?: StickerRef
  forwardOf?: ForwardOf
}

export function messagesResource(c: Pick<Caller, 'call'>) {
  const post = (chatId: string, body: MessagePost, options?: CallOptions) => c.call('POST', path`/chats/${chatId}/messages`, body, options)
  return {
    /** Posts one message; answers it as stored. The signal, when given, aborts the post. */
    send: async (chatId: string, body: MessagePost, options: CallOptions = {}): Promise<Message> => sent(await post(chatId, body, options)),
    /** The chat's newest page of messages (the page before `before` when given), ascending by sequence number. */
    list: async (chatId: string, before?: number): Promise<Message[]> =>
      messageList(await c.call('GET', path`/chats/${chatId}/messages` + (before === undefined ? '' : `?before=${count(before)}`))),
    /** Marks the chat read up to `seq`. */
    markRead: async (chatId: string, seq: number): Promise<unknown> => c.call('POST', path`/chats/${chatId}/read`, { seq }),
    /** A new text for one of the user's own text messages. */
    edit: async (chatId: string, messageId: string, body: string): Promise<unknown> =>
      c.call('PATCH', path`/chats/${chatId}/messages/${messageId}`, { body }),
    deleteForAll: async (chatId: string, messageId: string): Promise<unknown> =>
      c.call('DELETE', path`/chats/${chatId}/messages/${messageId}`),
    /** Forwards a text into `target`, naming the message it came from. */
    forward: async (target: string, body: string, clientId: string, origin: ForwardOrigin): Promise<Pick<Message, 'id' | 'chatId'>> =>
      forwarded(await post(target, { body, clientId, forwardOf: { chatId: origin.chatId, messageId: origin.messageId } })),
    /** Sends a file the server already holds (the user's own) into `target` again. */
    repostFile: async (
      target: string,
      fileId: string,
      clientId: string,
      caption: string | undefined,
      origin: ForwardOrigin,
    ): Promise<Pick<Message, 'id' | 'chatId'>> =>
      forwarded(await post(target, { fileId, clientId, ...(caption !== undefined ? { body: caption } : {}), forwardOf: origin })),
    /** Answers the query id that the bot's answer frame will carry. */
    tapBotButton: async (chatId: string, messageId: string, data: string): Promise<string> =>
      botAnswer(await c.call('POST', path`/chats/${chatId}/messages/${messageId}/callback`, { data })).queryId,
    report: async (body: ReportBody): Promise<unknown> => c.call('POST', '/reports', { ...body }),
  }
}
export type MessagesResource = ReturnType<typeof messagesResource>
