import type { MessageAttachment } from '../../../app/src/platform/api/contract/messages.ts'
import type { ServerEvent } from '../../../app/src/platform/api/contract/realtime.ts'
import { auth, param, HttpError, int, jsonBody, optStr, str, type Ctx, type Router } from '../http.ts'
import { attachmentOf, MESSAGE_PAGE, type Chat } from '../store.ts'
import { sendMlsMessage } from './mls.ts'
import { BODY_MAX, forwardSource } from './conversation.ts'
import { findSticker } from './stickers.ts'
import { afterMessage } from './after-message.ts'
import { examRefuses } from './schools/exams.ts'

function chatOf(ctx: Ctx): { chat: Chat; userId: string } {
  const { user } = auth(ctx)
  const chat = ctx.deps.store.chatOf(param(ctx, 'id'), user.id)
  if (!chat) throw new HttpError(404, 'not_found')
  return { chat, userId: user.id }
}

export function messagesRoutes(r: Router): void {
  r.on('GET', '/chats/:id/messages', (ctx) => {
    const { chat } = chatOf(ctx)
    const before = ctx.query.get('before')
    let list = chat.messages
    if (before !== null) {
      if (!/^\d{1,15}$/.test(before)) throw new HttpError(400, 'bad_request', { field: 'before' })
      list = list.filter((m) => m.seq < Number(before))
    }
    return list.slice(-MESSAGE_PAGE)
  })

  r.on('POST', '/chats/:id/messages', (ctx) => {
    const { chat, userId } = chatOf(ctx)
    const { store, hub } = ctx.deps
    const user = store.users.get(userId)!
    const body = jsonBody(ctx)
    if (body.epoch !== undefined) return sendMlsMessage(ctx, chat, user, body)
    const clientId = str(body, 'clientId', 64)
    if (!clientId) throw new HttpError(400, 'bad_request', { field: 'clientId' })
    if (chat.kind === 'direct') {
      for (const other of chat.members.keys()) {
        if (other !== userId && store.blockedBetween(userId, other)) throw new HttpError(403, 'cannot_message')
      }
    }
    examRefuses(store, chat.id, userId, body.fileId !== undefined)
    // A forward names its origin {chatId, messageId}; the outbox's opaque text form is kept as meta.
    let forwards = 0
    let forwardOf: string | undefined
    if (typeof body.forwardOf === 'object' && body.forwardOf !== null) {
      forwards = forwardSource(store, userId, body.forwardOf).forwards + 1
    } else {
      forwardOf = optStr(body, 'forwardOf', 64)
    }
    const meta = forwardOf ? { forwardOf } : null
    let input
    if (body.sticker !== undefined) {
      const ref = body.sticker as { pack?: unknown; sticker?: unknown } | null
      const found = ref && typeof ref === 'object' ? findSticker(ref.pack, ref.sticker) : null
      if (!found) throw new HttpError(400, 'bad_request', { field: 'sticker' })
      input = { clientId, kind: 'sticker' as const, body: '', meta: { pack: found.pack, sticker: found.id } }
    } else if (body.fileId !== undefined) {
      const file = store.files.get(str(body, 'fileId', 64))
      if (!file || !store.canRead(file, userId)) throw new HttpError(404, 'not_found')
      if (file.expired) throw new HttpError(410, 'expired')
      const attachment: MessageAttachment = attachmentOf(file)
      input = { clientId, kind: 'text' as const, body: optStr(body, 'body', BODY_MAX) ?? '', attachment, meta }
    } else {
      input = { clientId, kind: 'text' as const, body: str(body, 'body', BODY_MAX), meta }
    }
    const { message, fresh } = store.addMessage(chat, user, input)
    if (fresh) {
      if (forwards > 0) message.forwards = forwards
      const frame: ServerEvent = { type: 'message', message }
      for (const id of chat.members.keys()) hub.toUser(id, frame)
      afterMessage(ctx, chat, message)
    }
    return message
  })

  r.on('POST', '/chats/:id/read', (ctx) => {
    const { chat, userId } = chatOf(ctx)
    const seq = int(jsonBody(ctx), 'seq')
    ctx.deps.hub.receipt(userId, chat.id, 'read', seq)
    return {}
  })
}
