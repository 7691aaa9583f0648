import type { BlockedUser } from '../../../app/src/platform/api/contract/blocks.ts'
import { MUTE_HOURS_MAX, type MuteAnswer } from '../../../app/src/platform/api/contract/chats.ts'
import type { ForwardOrigin, Message } from '../../../app/src/platform/api/contract/messages.ts'
import type { ServerEvent } from '../../../app/src/platform/api/contract/realtime.ts'
import { auth, HttpError, int, jsonBody, param, str, type Ctx, type Router } from '../http.ts'
import type { Chat, Store } from '../store.ts'

export const BODY_MAX = 10000
const ID_MAX = 64
const HOUR_MS = 3600 * 1000

function memberChat(ctx: Ctx): { chat: Chat; userId: string } {
  const { user } = auth(ctx)
  const chat = ctx.deps.store.chatOf(param(ctx, 'id'), user.id)
  if (!chat) throw new HttpError(404, 'not_found')
  return { chat, userId: user.id }
}

function messageOf(ctx: Ctx, chat: Chat): Message {
  const id = param(ctx, 'messageId')
  const message = chat.messages.find((m) => m.id === id)
  if (!message) throw new HttpError(404, 'not_found')
  return message
}

function tellMembers(ctx: Ctx, chat: Chat, message: Message): void {
  const frame: ServerEvent = { type: 'message_update', message }
  for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, frame)
}

/**
 * Reads a `forwardOf` origin: the sender must be a member of the origin chat, and the message must
 * exist there and not be deleted. Answers the origin message.
 */
export function forwardSource(store: Store, userId: string, value: unknown): Message {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Partial<Record<keyof ForwardOrigin, unknown>>
  const ok = (x: unknown): x is string => typeof x === 'string' && x.length > 0 && x.length <= ID_MAX
  if (!ok(v.chatId) || !ok(v.messageId)) throw new HttpError(400, 'bad_request', { field: 'forwardOf' })
  const chat = store.chatOf(v.chatId, userId)
  const message = chat?.messages.find((m) => m.id === v.messageId)
  if (!message || message.deletedAt) throw new HttpError(404, 'not_found')
  return message
}

/** Edits and deletes of messages, blocking and muting. */
export function conversationRoutes(r: Router): void {
  r.on('PATCH', '/chats/:id/messages/:messageId', (ctx) => {
    const { chat, userId } = memberChat(ctx)
    const message = messageOf(ctx, chat)
    if (message.senderId !== userId || message.kind !== 'text' || message.deletedAt) {
      throw new HttpError(403, 'forbidden')
    }
    const body = str(jsonBody(ctx), 'body', BODY_MAX)
    if (!body.trim()) throw new HttpError(400, 'bad_request', { field: 'body' })
    message.body = body
    message.editedAt = new Date(ctx.deps.store.now()).toISOString()
    tellMembers(ctx, chat, message)
    return message
  })

  r.on('DELETE', '/chats/:id/messages/:messageId', (ctx) => {
    const { chat, userId } = memberChat(ctx)
    const message = messageOf(ctx, chat)
    const role = chat.members.get(userId)!.role
    const moderates = chat.kind !== 'direct' && (role === 'owner' || role === 'admin')
    if (message.senderId !== userId && !moderates) throw new HttpError(403, 'forbidden')
    if (!message.deletedAt) {
      message.deletedAt = new Date(ctx.deps.store.now()).toISOString()
      message.body = ''
      delete message.attachment
      message.meta = null
      tellMembers(ctx, chat, message)
    }
    return message
  })

  r.on('PATCH', '/chats/:id/notifications', (ctx) => {
    const { chat, userId } = memberChat(ctx)
    const hours = int(jsonBody(ctx), 'muteHours')
    if (hours > MUTE_HOURS_MAX) throw new HttpError(400, 'bad_request', { field: 'muteHours' })
    const member = chat.members.get(userId)!
    if (hours === 0) delete member.mutedUntil
    else member.mutedUntil = ctx.deps.store.now() + hours * HOUR_MS
    ctx.deps.hub.toUser(userId, { type: 'chat', chatId: chat.id })
    const answer: MuteAnswer = {
      notifyMutedUntil: member.mutedUntil !== undefined ? new Date(member.mutedUntil).toISOString() : null,
    }
    return answer
  })

  r.on('GET', '/blocks', (ctx) => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const list: BlockedUser[] = []
    for (const id of store.blocks.get(user.id) ?? []) {
      const other = store.users.get(id)
      if (other) list.push({ id: other.id, displayName: other.name, phone: other.phone })
    }
    return list
  })

  r.on('POST', '/blocks', (ctx) => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const target = str(jsonBody(ctx), 'userId', ID_MAX)
    if (target === user.id || !store.users.has(target)) throw new HttpError(404, 'not_found')
    let set = store.blocks.get(user.id)
    if (!set) store.blocks.set(user.id, (set = new Set()))
    set.add(target)
    return {}
  })

  r.on('DELETE', '/blocks/:userId', (ctx) => {
    const { user } = auth(ctx)
    ctx.deps.store.blocks.get(user.id)?.delete(param(ctx, 'userId'))
    return {}
  })
}
