import type { ChatCreated, GroupCreated } from '../../../app/src/platform/api/contract/chats.ts'
import { auth, HttpError, jsonBody, optStr, str, type Router } from '../http.ts'
import type { Chat, Store } from '../store.ts'

const created = (store: Store, chat: Chat, userId: string): ChatCreated => ({ ...store.summary(chat, userId), chatId: chat.id })

/** A list of distinct user ids, at most `max`; every id must belong to a user. */
export function userIds(store: Store, body: Record<string, unknown>, name: string, max = 200): string[] {
  const v = body[name]
  if (!Array.isArray(v) || v.length > max || !v.every((id) => typeof id === 'string')) {
    throw new HttpError(400, 'bad_request', { field: name })
  }
  const ids = [...new Set(v as string[])]
  if (!ids.every((id) => store.users.has(id))) throw new HttpError(404, 'not_found')
  return ids
}

export function chatsRoutes(r: Router): void {
  r.on('GET', '/chats', (ctx) => {
    const { user } = auth(ctx)
    return ctx.deps.store.chatsOf(user.id)
  })

  r.on('POST', '/chats/direct', (ctx) => {
    const { user } = auth(ctx)
    const { store, hub } = ctx.deps
    const peerId = str(jsonBody(ctx), 'userId', 64)
    if (peerId === user.id || !store.users.has(peerId)) throw new HttpError(404, 'not_found')
    const chat = store.directChat(user.id, peerId) ?? store.newChat('direct', '', user.id, [peerId])
    hub.toUser(peerId, { type: 'chat', chatId: chat.id })
    return created(store, chat, user.id)
  })

  /**
   * A group of the caller (owner) and the invited users whose privacy lets the caller add them; the
   * others are answered in `skipped` and left out.
   */
  r.on('POST', '/chats/group', (ctx): GroupCreated => {
    const { user } = auth(ctx)
    const { store, hub } = ctx.deps
    const body = jsonBody(ctx)
    const title = str(body, 'title', 128).trim()
    if (!title) throw new HttpError(400, 'bad_request', { field: 'title' })
    const invited = userIds(store, body, 'memberIds').filter((id) => id !== user.id)
    const added = invited.filter((id) => store.social.mayAdd(user.id, id))
    const skipped = invited.filter((id) => !added.includes(id))
    const chat = store.newChat('group', title, user.id, added)
    for (const id of added) hub.toUser(id, { type: 'chat', chatId: chat.id })
    return { ...created(store, chat, user.id), skipped }
  })

  r.on('POST', '/chats/channel', (ctx) => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const body = jsonBody(ctx)
    const title = str(body, 'title', 128).trim()
    if (!title) throw new HttpError(400, 'bad_request', { field: 'title' })
    const handle = optStr(body, 'handle', 64)
    if (handle !== undefined && handle !== '' && !/^[a-z][a-z0-9_]{3,31}$/.test(handle)) {
      throw new HttpError(400, 'bad_request', { field: 'handle' })
    }
    const chat = store.newChat('channel', title, user.id, [])
    if (handle) chat.handle = handle
    return created(store, chat, user.id)
  })
}
