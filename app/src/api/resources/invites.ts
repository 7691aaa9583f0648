// Invite links: a chat's links (made, shown once, revoked), and previewing and joining chats and
// spaces by link.
import type { Api } from '@/api/api'
import { answerOf, arrayOf, bool, literal, nullable, num, object, optional, str } from '@/api/check'
import type { ChatInvitePreview, ChatJoinAnswer, InviteLinkAnswer, OrgInvitePreview, OrgJoinAnswer } from '@/api/contract'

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

export function invitesResource(
  api: Pick<Api, 'makeInvite' | 'revokeInvites' | 'previewInvite' | 'joinInvite' | 'orgInvitePreview' | 'orgJoin'>,
) {
  return {
    makeInvite: async (chatId: string): Promise<InviteLinkAnswer> => madeLink(await api.makeInvite(chatId)),
    revokeInvites: (chatId: string): Promise<unknown> => api.revokeInvites(chatId),
    previewInvite: async (token: string): Promise<ChatInvitePreview> => chatPreview(await api.previewInvite(token)),
    joinInvite: async (token: string): Promise<ChatJoinAnswer> => chatJoined(await api.joinInvite(token)),
    orgInvitePreview: async (token: string): Promise<OrgInvitePreview> => orgPreview(await api.orgInvitePreview(token)),
    orgJoin: async (token: string): Promise<Partial<OrgJoinAnswer> & Pick<OrgJoinAnswer, 'chatIds'>> => orgJoined(await api.orgJoin(token)),
  }
}
export type InvitesResource = ReturnType<typeof invitesResource>
