// Verified channels: the list by category and text, a page at a time, with the count of each
// category; joining one by its handle; and a channel owner's request for verification.
import type {
  ChannelCategory,
  ChannelJoinAnswer,
  VerifiedChannel,
  VerifiedChannelPage,
} from '../../../app/src/platform/api/contract/channels.ts'
import { matchesSearch } from '../search.ts'
import { auth, HttpError, jsonBody, optStr, param, type Router } from '../http.ts'
import type { Chat, Store } from '../store.ts'
import { addToChat, displayName, ownDocs, queueVerify } from './spaces.ts'

export const CATEGORIES: readonly ChannelCategory[] = [
  'ministry',
  'governorate',
  'university',
  'school',
  'health',
  'media',
  'business',
  'other',
]
export const CHANNEL_PAGE = 20

function verified(store: Store): Chat[] {
  return [...store.chats.values()]
    .filter((c) => c.kind === 'channel' && c.verify?.status === 'verified' && !!c.handle)
    .sort((a, b) => b.members.size - a.members.size || a.title.localeCompare(b.title))
}

function matches(chat: Chat, q: string): boolean {
  const text = q.trim().replace(/^@/, '')
  return text === '' || matchesSearch(chat.title, text) || chat.handle!.includes(text.toLowerCase())
}

export function channelsRoutes(r: Router): void {
  r.on('GET', '/channels/verified', (ctx): VerifiedChannelPage => {
    const { user } = auth(ctx)
    const q = ctx.query.get('q') ?? ''
    const category = ctx.query.get('category')
    if (category !== null && !CATEGORIES.includes(category as ChannelCategory))
      throw new HttpError(400, 'bad_request', { field: 'category' })
    const offsetText = ctx.query.get('offset') ?? '0'
    if (!/^\d{1,6}$/.test(offsetText)) throw new HttpError(400, 'bad_request', { field: 'offset' })
    const offset = Number(offsetText)
    const found = verified(ctx.deps.store).filter((c) => matches(c, q))
    const counts: Record<string, number> = {}
    for (const c of found) counts[c.verify!.category ?? 'other'] = (counts[c.verify!.category ?? 'other'] ?? 0) + 1
    const listed = category ? found.filter((c) => (c.verify!.category ?? 'other') === category) : found
    const channels: VerifiedChannel[] = listed.slice(offset, offset + CHANNEL_PAGE).map((c) => ({
      id: c.id,
      handle: c.handle!,
      title: c.title,
      category: c.verify!.category ?? 'other',
      memberCount: c.members.size,
      joined: c.members.has(user.id),
    }))
    return { channels, counts, next: offset + CHANNEL_PAGE < listed.length ? offset + CHANNEL_PAGE : null }
  })

  r.on('POST', '/channels/:handle/join', (ctx): ChannelJoinAnswer => {
    const { user } = auth(ctx)
    const handle = param(ctx, 'handle').toLowerCase()
    const chat = [...ctx.deps.store.chats.values()].find((c) => c.kind === 'channel' && c.handle === handle)
    if (!chat) throw new HttpError(404, 'not_found')
    addToChat(ctx, chat, [user.id])
    return { chatId: chat.id }
  })

  r.on('POST', '/chats/:id/verify-request', (ctx) => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const chat = store.chatOf(param(ctx, 'id'), user.id)
    if (!chat || chat.kind !== 'channel') throw new HttpError(404, 'not_found')
    if (chat.members.get(user.id)!.role !== 'owner') throw new HttpError(403, 'forbidden')
    if (!chat.handle) throw new HttpError(409, 'handle_required')
    const status = chat.verify?.status ?? 'none'
    if (status === 'pending') throw new HttpError(409, 'already_requested')
    if (status === 'verified') throw new HttpError(409, 'already_verified')
    const body = jsonBody(ctx)
    const category = CATEGORIES.find((c) => c === body.category)
    if (!category) throw new HttpError(400, 'bad_request', { field: 'category' })
    const docs = ownDocs(store, user, body.docs)
    const note = (optStr(body, 'note', 1000) ?? '').trim()
    chat.verify = { status: 'pending', category }
    queueVerify(store, {
      id: chat.id,
      kind: 'channel',
      name: chat.title,
      handle: chat.handle,
      category,
      city: null,
      spaceKind: '',
      memberCount: chat.members.size,
      ownerName: displayName(user),
      note: note || null,
      docs,
    })
    for (const id of chat.members.keys())
      if (chat.members.get(id)!.role !== 'member') ctx.deps.hub.toUser(id, { type: 'chat', chatId: chat.id })
    return {}
  })
}
