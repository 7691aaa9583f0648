// "/chats/{id}/members": the member list, adding, removing and leaving, roles and mutes.
import type { ChatRole } from '../../../app/src/platform/api/contract/chats.ts'
import type { AddMembersAnswer, ChatMember } from '../../../app/src/platform/api/contract/members.ts'
import { auth, HttpError, jsonBody, param, str, type Ctx, type Router } from '../http.ts'
import type { Chat, User } from '../store.ts'
import { userIds } from './chats.ts'
import { chatBotList } from './bots.ts'
import { userCard } from './contacts.ts'

const ROLE_ORDER: Record<ChatRole, number> = { owner: 0, admin: 1, member: 2 }
const MUTE_MAX_MINUTES = 366 * 24 * 60

function memberOfChat(ctx: Ctx): { user: User; chat: Chat; role: ChatRole } {
  const { user } = auth(ctx)
  const chat = ctx.deps.store.chatOf(param(ctx, 'id'), user.id)
  if (!chat) throw new HttpError(404, 'not_found')
  return { user, chat, role: chat.members.get(user.id)!.role }
}

function tellMembers(ctx: Ctx, chat: Chat, also: string[] = []): void {
  for (const id of new Set([...chat.members.keys(), ...also])) ctx.deps.hub.toUser(id, { type: 'chat', chatId: chat.id })
}

/** The target of a change by an owner or admin: a member other than the caller, not the owner. */
function target(chat: Chat, callerId: string, callerRole: ChatRole, userId: string): ChatRole {
  if (callerRole === 'member') throw new HttpError(403, 'forbidden')
  const member = chat.members.get(userId)
  if (!member) throw new HttpError(404, 'not_found')
  if (userId === callerId || member.role === 'owner') throw new HttpError(403, 'forbidden')
  if (member.role === 'admin' && callerRole !== 'owner') throw new HttpError(403, 'forbidden')
  return member.role
}

export function membersRoutes(r: Router): void {
  /** People by role (owner, admins, members), then the chat's bots. */
  r.on('GET', '/chats/:id/members', (ctx): ChatMember[] => {
    const { chat } = memberOfChat(ctx)
    const { store } = ctx.deps
    const people: ChatMember[] = [...chat.members.entries()]
      .sort(([, a], [, b]) => ROLE_ORDER[a.role] - ROLE_ORDER[b.role])
      .flatMap(([id, m]) => {
        const u = store.users.get(id)
        return u ? [{ ...userCard(u), role: m.role }] : []
      })
    const bots: ChatMember[] = store.social.botsOf(chat.id).map((b) => ({
      id: b.id,
      displayName: b.name,
      phone: '',
      verified: false,
      role: 'member',
      bot: { handle: b.handle },
    }))
    return [...people, ...bots]
  })

  r.on('GET', '/chats/:id/bots', (ctx) => chatBotList(ctx.deps.store, memberOfChat(ctx).chat))

  /** Owners and admins add a bot by handle to a chat that is not end-to-end encrypted. */
  r.on('POST', '/chats/:id/bots', (ctx) => {
    const { chat, role } = memberOfChat(ctx)
    const { store } = ctx.deps
    if (role === 'member') throw new HttpError(403, 'forbidden')
    if (store.mls.isMls(chat.id)) throw new HttpError(409, 'not_allowed')
    const handle = str(jsonBody(ctx), 'handle', 64)
    const bot = store.social.botByHandle(handle)
    if (!bot) throw new HttpError(404, 'bot_not_found')
    const list = store.social.chatBots.get(chat.id) ?? []
    if (!list.includes(bot.id)) store.social.chatBots.set(chat.id, [...list, bot.id])
    tellMembers(ctx, chat)
    return { id: bot.id, handle: bot.handle }
  })

  r.on('DELETE', '/chats/:id/bots/:botId', (ctx) => {
    const { chat, role } = memberOfChat(ctx)
    const { social } = ctx.deps.store
    if (role === 'member') throw new HttpError(403, 'forbidden')
    const list = social.chatBots.get(chat.id) ?? []
    const botId = param(ctx, 'botId')
    if (!list.includes(botId)) throw new HttpError(404, 'not_found')
    social.chatBots.set(
      chat.id,
      list.filter((id) => id !== botId),
    )
    tellMembers(ctx, chat)
    return {}
  })

  /** Adds users to a group; those whose privacy refuses the caller come back in `skipped`. */
  r.on('POST', '/chats/:id/members', (ctx): AddMembersAnswer => {
    const { user, chat, role } = memberOfChat(ctx)
    const { store } = ctx.deps
    if (chat.kind !== 'group') throw new HttpError(409, 'not_allowed')
    if (role === 'member') throw new HttpError(403, 'forbidden')
    const ids = userIds(store, jsonBody(ctx), 'userIds').filter((id) => !chat.members.has(id))
    const added = ids.filter((id) => store.social.mayAdd(user.id, id))
    for (const id of added) chat.members.set(id, { role: 'member', deliveredSeq: 0, readSeq: 0 })
    tellMembers(ctx, chat)
    return { added, skipped: ids.filter((id) => !added.includes(id)) }
  })

  /** Removes a member; "me" leaves. An owner who leaves hands the chat to the next admin or member. */
  r.on('DELETE', '/chats/:id/members/:userId', (ctx) => {
    const { user, chat, role } = memberOfChat(ctx)
    const { store } = ctx.deps
    const userId = param(ctx, 'userId')
    if (chat.kind === 'direct') throw new HttpError(409, 'not_allowed')
    const leaving = userId === 'me' || userId === user.id
    const gone = leaving ? user.id : userId
    if (!leaving) target(chat, user.id, role, gone)
    chat.members.delete(gone)
    store.social.mutedUntil.get(chat.id)?.delete(gone)
    if (leaving && role === 'owner') {
      const next = [...chat.members.entries()].sort(([, a], [, b]) => ROLE_ORDER[a.role] - ROLE_ORDER[b.role])[0]
      if (next) next[1].role = 'owner'
    }
    if (chat.members.size === 0) store.chats.delete(chat.id)
    tellMembers(ctx, chat, [gone])
    return {}
  })

  /** {role} (owner only: "admin" or "member") or {mutedMinutes} (0 lifts a mute; groups only). */
  r.on('PATCH', '/chats/:id/members/:userId', (ctx) => {
    const { user, chat, role } = memberOfChat(ctx)
    const { store } = ctx.deps
    const userId = param(ctx, 'userId')
    const body = jsonBody(ctx)
    const hasRole = body.role !== undefined
    const hasMute = body.mutedMinutes !== undefined
    if (hasRole === hasMute) throw new HttpError(400, 'bad_request')
    target(chat, user.id, role, userId)
    if (hasRole) {
      if (body.role !== 'admin' && body.role !== 'member') throw new HttpError(400, 'bad_request', { field: 'role' })
      if (role !== 'owner') throw new HttpError(403, 'forbidden')
      chat.members.get(userId)!.role = body.role
    } else {
      const minutes = body.mutedMinutes
      if (typeof minutes !== 'number' || !Number.isSafeInteger(minutes) || minutes < 0 || minutes > MUTE_MAX_MINUTES) {
        throw new HttpError(400, 'bad_request', { field: 'mutedMinutes' })
      }
      if (chat.kind !== 'group') throw new HttpError(409, 'not_allowed')
      let mutes = store.social.mutedUntil.get(chat.id)
      if (!mutes) store.social.mutedUntil.set(chat.id, (mutes = new Map()))
      if (minutes === 0) mutes.delete(userId)
      else mutes.set(userId, store.now() + minutes * 60_000)
    }
    tellMembers(ctx, chat)
    return {}
  })
}
