import type { Caller, Loose } from './client'
import type { ForwardOf, ForwardOrigin, Message, NotSeenAnswer, SeenCounts, StickerRef } from './contract'
import { count, path } from './paths'

export function messagesApi(c: Caller) {
  return {
    /** The chat's messages, ascending; the page before `before` when it is given. */
    messages: (id: string, before?: number | null) =>
      c.call<Message[]>('GET', path`/chats/${id}/messages` + (before === undefined || before === null ? '' : `?before=${count(before)}`)),
    send: (id: string, body: string, clientId: string, forwardOf?: ForwardOf) =>
      c.call<Message>('POST', path`/chats/${id}/messages`, { body, clientId, ...(forwardOf ? { forwardOf } : {}) }),
    sendFile: (id: string, fileId: string, clientId: string, body?: string, forwardOf?: ForwardOf) =>
      c.call<Message>('POST', path`/chats/${id}/messages`, {
        fileId,
        clientId,
        ...(body !== undefined ? { body } : {}),
        ...(forwardOf ? { forwardOf } : {}),
      }),
    sendSticker: (id: string, sticker: StickerRef, clientId: string) =>
      c.call<Message>('POST', path`/chats/${id}/messages`, {
        sticker: { pack: sticker.pack, sticker: sticker.sticker },
        clientId,
      }),
    read: (id: string, seq: number) => c.call<Loose>('POST', path`/chats/${id}/read`, { seq }),
    /** A text forward into `target`, naming the message it came from. */
    forward: (target: string, body: string, clientId: string, origin: ForwardOrigin) =>
      c.call<Message>('POST', path`/chats/${target}/messages`, {
        body,
        clientId,
        forwardOf: { chatId: origin.chatId, messageId: origin.messageId },
      }),
    /** A new text for one of the user's own text messages; answers the changed message. */
    editMessage: (id: string, messageId: string, body: string) =>
      c.call<Message>('PATCH', path`/chats/${id}/messages/${messageId}`, { body }),
    /** Deletes for everyone; answers the message as deleted. */
    deleteMessage: (id: string, messageId: string) => c.call<Message>('DELETE', path`/chats/${id}/messages/${messageId}`),
    tapBotButton: (id: string, messageId: string, data: string) =>
      c.call<Loose>('POST', path`/chats/${id}/messages/${messageId}/callback`, { data }),
    /** Seen counts; "?seqs=" only when there are sequence numbers to ask for. */
    reads: (id: string, seqs?: readonly number[]) =>
      c.call<SeenCounts>('GET', path`/chats/${id}/reads` + (seqs && seqs.length ? `?seqs=${seqs.map(count).join(',')}` : '')),
    notSeen: (id: string, seq: number) => c.call<NotSeenAnswer>('GET', path`/chats/${id}/reads/${seq}`),
    report: (body: Record<string, unknown>) => c.call<Loose>('POST', '/reports', body),
  }
}
export type MessagesApi = ReturnType<typeof messagesApi>
