// Invite links: chat invites ("/j/<token>"), organisation invites ("/o/<token>") and the personal
// friend invite ("/i/<code>"). Tokens are random and unguessable; a chat link works for 7 days and
// until the chat's links are revoked.
import type {
  ChatInvitePreview,
  ChatJoinAnswer,
  InviteLinkAnswer,
  OrgInvitePreview,
  OrgJoinAnswer,
} from '../../../app/src/platform/api/contract/invites.ts'
import type { FriendInvite } from '../../../app/src/platform/api/contract/me.ts'
import { BRAND } from '../../../app/src/shared/texts/brand.ts'
import { auth, HttpError, param, type Ctx, type Router } from '../http.ts'
import { INVITE_TTL_MS, inviteToken, type ChatInvite, type OrgInvite } from '../social.ts'
import { joinedByLink, linkWorks } from './spaces.ts'

const TOKEN_RE = /^[A-Za-z0-9_-]{22}$/

function liveChatInvite(ctx: Ctx): ChatInvite {
  const token = param(ctx, 'token')
  const invite = TOKEN_RE.test(token) ? ctx.deps.store.social.chatInvites.get(token) : undefined
  if (!invite || invite.revoked || invite.expiresAt <= ctx.deps.store.now() || !ctx.deps.store.chats.has(invite.chatId)) {
    throw new HttpError(404, 'invite_not_found')
  }
  return invite
}

function liveOrgInvite(ctx: Ctx): OrgInvite {
  const token = param(ctx, 'token')
  const invite = TOKEN_RE.test(token) ? ctx.deps.store.social.orgInvites.get(token) : undefined
  if (!invite || invite.expiresAt <= ctx.deps.store.now() || !linkWorks(invite)) throw new HttpError(404, 'invite_not_found')
  return invite
}

export function invitesRoutes(r: Router): void {
  /** A new link of a group or channel, for its owner and admins. */
  r.on('POST', '/chats/:id/invites', (ctx): InviteLinkAnswer => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const chat = store.chatOf(param(ctx, 'id'), user.id)
    if (!chat) throw new HttpError(404, 'not_found')
    if (chat.kind === 'direct') throw new HttpError(409, 'not_allowed')
    if (chat.members.get(user.id)!.role === 'member') throw new HttpError(403, 'forbidden')
    const invite: ChatInvite = {
      token: inviteToken(),
      chatId: chat.id,
      createdBy: user.id,
      expiresAt: store.now() + INVITE_TTL_MS,
      revoked: false,
    }
    store.social.chatInvites.set(invite.token, invite)
    return { link: `https://${BRAND.linkHost}/j/${invite.token}` }
  })

  /** Revokes every link of the chat. */
  r.on('DELETE', '/chats/:id/invites', (ctx) => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    const chat = store.chatOf(param(ctx, 'id'), user.id)
    if (!chat) throw new HttpError(404, 'not_found')
    if (chat.members.get(user.id)!.role === 'member') throw new HttpError(403, 'forbidden')
    for (const invite of store.social.chatInvites.values()) if (invite.chatId === chat.id) invite.revoked = true
    return {}
  })

  r.on('GET', '/invites/:token', (ctx): ChatInvitePreview => {
    const { user } = auth(ctx)
    const chat = ctx.deps.store.chats.get(liveChatInvite(ctx).chatId)!
    return { title: chat.title, kind: chat.kind, memberCount: chat.members.size, alreadyMember: chat.members.has(user.id) }
  })

  /** Joins as a member; a member already in it gets the chat id as well. */
  r.on('POST', '/invites/:token/join', (ctx): ChatJoinAnswer => {
    const { user } = auth(ctx)
    const chat = ctx.deps.store.chats.get(liveChatInvite(ctx).chatId)!
    if (!chat.members.has(user.id)) {
      chat.members.set(user.id, { role: 'member', deliveredSeq: 0, readSeq: 0 })
      for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, { type: 'chat', chatId: chat.id })
    }
    return { chatId: chat.id }
  })

  r.on('GET', '/org-invites/:token', (ctx): OrgInvitePreview => {
    auth(ctx)
    const invite = liveOrgInvite(ctx)
    const org = ctx.deps.store.social.orgs.get(invite.orgId)!
    return { org: org.name, verified: org.verified, role: invite.role, className: invite.className, studentName: invite.studentName }
  })

  /** Joins the organisation and the invite's chats (which may be none). */
  r.on('POST', '/org-invites/:token/join', (ctx): OrgJoinAnswer => {
    const { user } = auth(ctx)
    const { store, hub } = ctx.deps
    const invite = liveOrgInvite(ctx)
    const org = store.social.orgs.get(invite.orgId)!
    if (!org.members.has(user.id)) org.members.set(user.id, invite.role)
    joinedByLink(store, invite, user.id)
    const chatIds = invite.chatIds.filter((id) => store.chats.has(id))
    for (const id of chatIds) {
      const chat = store.chats.get(id)!
      if (chat.members.has(user.id)) continue
      chat.members.set(user.id, { role: 'member', deliveredSeq: 0, readSeq: 0 })
      for (const m of chat.members.keys()) hub.toUser(m, { type: 'chat', chatId: id })
    }
    return { orgId: org.id, chatIds }
  })

  r.on('GET', '/me/invite', (ctx): FriendInvite => {
    const { user } = auth(ctx)
    const { social } = ctx.deps.store
    const code = social.friendCodeOf(user.id)
    return { link: `https://${BRAND.siteHost}/i/${code}`, code, joined: social.friendJoins.get(code)?.size ?? 0 }
  })
}
