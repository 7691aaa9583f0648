// Invite links of chats and of spaces, and joining by them.
import type { ChatKind } from './chats'
import type { OrgRole } from './spaces'

/** "POST /chats/{id}/invites": a link that the server shows only this once. */
export interface InviteLinkAnswer {
  link: string
}

/** "GET /invites/{token}". */
export interface ChatInvitePreview {
  title: string
  kind: ChatKind
  memberCount: number
  alreadyMember: boolean
}

/** "POST /invites/{token}/join", also for members. */
export interface ChatJoinAnswer {
  chatId: string
}

/** "GET /org-invites/{token}". */
export interface OrgInvitePreview {
  org: string
  verified: boolean
  role: OrgRole
  className: string | null
  studentName: string | null
}

/** "POST /org-invites/{token}/join": the chats the user was added to (may be empty). */
export interface OrgJoinAnswer {
  orgId: string
  chatIds: string[]
}
