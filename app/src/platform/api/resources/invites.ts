// Invite links: a chat's links (made, shown once, revoked), and previewing and joining chats and
// spaces by link.
import { answerOf, arrayOf, bool, literal, nullable, num, object, optional, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { ChatInvitePreview, ChatJoinAnswer, InviteLinkAnswer, OrgInvitePreview, OrgJoinAnswer } from '@/platform/api/contract/invites'
import { opaque, path } from '@/platform/api/paths'

const madeLink = answerOf('POST /chats/{id}/invites', object<InviteLinkAnswer>({ link: str }))
const chatPreview = answerOf(
  'GET /invites/{token}',
  object<ChatInvitePreview>({
    title: str,
    kind: literal('direct', 'group', 'channel'),
    memberCount: num,
    alreadyMember: bool,
  }),
)
const chatJoined = answerOf('POST /invites/{token}/join', object<ChatJoinAnswer>({ chatId: str }))
const orgPreview = answerOf(
  'GET /org-invites/{token}',
  object<OrgInvitePreview>({ org: str, verified: bool, role: str, className: nullable(str), studentName: nullable(str) }),
)
const orgJoined = answerOf(
  'POST /org-invites/{token}/join',
  object<Partial<OrgJoinAnswer> & Pick<OrgJoinAnswer, 'chatIds'>>({ chatIds: arrayOf(str), orgId: optional(str) }),
)

export function invitesResource(c: Pick<Caller, 'call'>) {
  return {
    makeInvite: async (chatId: string): Promise<InviteLinkAnswer> => madeLink(await c.call('POST', path`/chats/${chatId}/invites`, {})),
    revokeInvites: async (chatId: string): Promise<unknown> => c.call('DELETE', path`/chats/${chatId}/invites`),
    previewInvite: async (token: string): Promise<ChatInvitePreview> => chatPreview(await c.call('GET', path`/invites/${opaque(token)}`)),
    joinInvite: async (token: string): Promise<ChatJoinAnswer> => chatJoined(await c.call('POST', path`/invites/${opaque(token)}/join`)),
    orgInvitePreview: async (token: string): Promise<OrgInvitePreview> =>
      orgPreview(await c.call('GET', path`/org-invites/${opaque(token)}`)),
    orgJoin: async (token: string): Promise<Partial<OrgJoinAnswer> & Pick<OrgJoinAnswer, 'chatIds'>> =>
      orgJoined(await c.call('POST', path`/org-invites/${opaque(token)}/join`)),
  }
}
export type InvitesResource = ReturnType<typeof invitesResource>
