// "/chats/{id}/call": a group chat's running call and joining it. Members only. A member whom an admin
// muted, and a channel's subscribers, may only listen and watch. The media server is not run here:
// a join answers its address (tests set it) and a room token naming the call, the identity and the
// right to publish, signed with this server run's secret.
import { createHmac } from 'node:crypto'
import type { GroupCallJoin } from '../../../app/src/platform/api/contract/calls.ts'
import { isCallDevice } from '../calls-state.ts'
import type { Control } from '../control.ts'
import { auth, HttpError, jsonBody, param, type Ctx, type Router } from '../http.ts'
import type { Chat } from '../store.ts'

function memberChat(ctx: Ctx) {
  const found = auth(ctx)
  const chat = ctx.deps.store.chatOf(param(ctx, 'id'), found.user.id)
  if (!chat) throw new HttpError(404, 'not_found')
  return { ...found, chat }
}

function mayPublish(ctx: Ctx, chat: Chat, userId: string): boolean {
  if (chat.kind === 'channel') return chat.members.get(userId)!.role !== 'member'
  return !ctx.deps.store.social.isMuted(chat.id, userId, ctx.deps.store.now())
}

const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64url')

export function callsRoutes(r: Router): void {
  r.on('GET', '/chats/:id/call', (ctx) => {
    const { chat } = memberChat(ctx)
    const call = ctx.deps.store.calls.running(chat.id)
    return { call: call ? { id: call.id } : null }
  })

  r.on('POST', '/chats/:id/call', (ctx): GroupCallJoin => {
    const { user, session, chat } = memberChat(ctx)
    const body = jsonBody(ctx)
    if (body.media !== 'audio' && body.media !== 'video') throw new HttpError(400, 'bad_request', { field: 'media' })
    if (!isCallDevice(body.device)) throw new HttpError(400, 'bad_request', { field: 'device' })
    if (chat.kind === 'direct' || chat.closed) throw new HttpError(403, 'forbidden')
    const { store, secret } = ctx.deps
    const identity = `${user.id}.${body.device}`
    const canPublish = mayPublish(ctx, chat, user.id)
    const call = store.calls.join(chat.id, store.now(), { identity, userId: user.id, sessionId: session.id })
    const claims = b64(JSON.stringify({ room: call.id, identity, canPublish, exp: Math.floor(store.now() / 1000) + 6 * 3600 }))
    const signature = createHmac('sha256', secret).update(claims).digest('base64url')
    return {
      call: { id: call.id },
      url: store.calls.mediaUrl ?? `${ctx.deps.origin().replace(/^https:/, 'wss:')}/media`,
      token: `${claims}.${signature}`,
      identity,
      canPublish,
    }
  })
}

export function callsControl(control: Control): void {
  /** {url}: the media server's address that joins answer (null: the default). */
  control.on('POST /calls/media', (body, { store }) => {
    store.calls.mediaUrl = typeof body.url === 'string' ? body.url : null
    return {}
  })
  /** {chatId}: the chat's call ends. */
  control.on('POST /calls/end', (body, { store }) => ({ ended: typeof body.chatId === 'string' && store.calls.end(body.chatId) }))
}
