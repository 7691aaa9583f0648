// Control routes for social tests: a user's group privacy, and organisation invites (organisations
// have no routes of their own here).
import { randomUUID } from 'node:crypto'
import type { Control } from '../control.ts'
import { HttpError } from '../http.ts'
import { INVITE_TTL_MS, inviteToken, type OrgInvite } from '../social.ts'

const text = (v: unknown, field: string, max = 128): string => {
  if (typeof v !== 'string' || v.length > max) throw new HttpError(400, 'bad_request', { field })
  return v
}
const optText = (v: unknown, field: string): string | null => (v === undefined || v === null ? null : text(v, field))

export function socialControl(control: Control): void {
  /** {handle, name?} → {botId}: a bot that owners and admins can add to chats by its handle. */
  control.on('POST /bots', (body, { store }) => {
    const handle = text(body.handle, 'handle', 32)
    if (!/^[a-z][a-z0-9_]{2,31}$/.test(handle) || store.social.botByHandle(handle))
      throw new HttpError(400, 'bad_request', { field: 'handle' })
    const bot = { id: randomUUID(), handle, name: body.name === undefined ? handle : text(body.name, 'name') }
    store.social.bots.set(bot.id, bot)
    return { botId: bot.id }
  })

  /** {userId, whoCanAdd: "everyone" | "contacts" | "nobody"} */
  control.on('POST /who-can-add', (body, { store }) => {
    const userId = text(body.userId, 'userId')
    if (!store.users.has(userId)) throw new HttpError(404, 'not_found')
    if (body.whoCanAdd !== 'everyone' && body.whoCanAdd !== 'contacts' && body.whoCanAdd !== 'nobody')
      throw new HttpError(400, 'bad_request', { field: 'whoCanAdd' })
    store.social.whoCanAdd.set(userId, body.whoCanAdd)
    return {}
  })

  /** {org: {name, verified?}, role, className?, studentName?, chatIds?} → {token, orgId} */
  control.on('POST /org-invites', (body, { store }) => {
    const org = (body.org ?? {}) as Record<string, unknown>
    const orgId = randomUUID()
    store.social.orgs.set(orgId, { id: orgId, name: text(org.name, 'org.name'), verified: org.verified === true, members: new Map() })
    const chatIds = body.chatIds === undefined ? [] : body.chatIds
    if (!Array.isArray(chatIds) || !chatIds.every((id) => typeof id === 'string' && store.chats.has(id))) {
      throw new HttpError(400, 'bad_request', { field: 'chatIds' })
    }
    const invite: OrgInvite = {
      token: inviteToken(),
      orgId,
      role: text(body.role, 'role', 32),
      className: optText(body.className, 'className'),
      studentName: optText(body.studentName, 'studentName'),
      chatIds,
      expiresAt: store.now() + INVITE_TTL_MS,
    }
    store.social.orgInvites.set(invite.token, invite)
    return { token: invite.token, orgId }
  })
}
