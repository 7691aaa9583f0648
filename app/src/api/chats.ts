import type { Caller, Loose } from './client'
import type {
  AddMembersAnswer,
  ChatCreated,
  ChatInvitePreview,
  ChatJoinAnswer,
  ChatMember,
  ChatSummary,
  MuteAnswer,
  GroupCreated,
  InviteLinkAnswer,
  UpdateMemberBody,
} from './contract'
import { opaque, path } from './paths'

export function chatsApi(c: Caller) {
  return {
    chats: () => c.call<ChatSummary[]>('GET', '/chats'),
    direct: (userId: string) => c.call<ChatCreated>('POST', '/chats/direct', { userId }),
    group: (title: string, memberIds: string[]) => c.call<GroupCreated>('POST', '/chats/group', { title, memberIds }),
    // Without a handle the body is {title} alone (the new-chat screen sends none).
    channel: (title: string, handle?: string) =>
      c.call<ChatCreated>('POST', '/chats/channel', handle === undefined ? { title } : { title, handle }),
    /** Mutes for `muteHours` (0 unmutes); answers the new mute end. */
    muteChat: (id: string, muteHours: number) => c.call<MuteAnswer>('PATCH', path`/chats/${id}/notifications`, { muteHours }),
    members: (id: string) => c.call<ChatMember[]>('GET', path`/chats/${id}/members`),
    addMembers: (id: string, userIds: string[]) => c.call<AddMembersAnswer>('POST', path`/chats/${id}/members`, { userIds }),
    removeMember: (id: string, userId: string) => c.call<Loose>('DELETE', path`/chats/${id}/members/${userId}`),
    leave: (id: string) => c.call<Loose>('DELETE', path`/chats/${id}/members/me`),
    updateMember: (id: string, userId: string, body: UpdateMemberBody) =>
      c.call<Loose>('PATCH', path`/chats/${id}/members/${userId}`, body),
    makeInvite: (id: string) => c.call<InviteLinkAnswer>('POST', path`/chats/${id}/invites`, {}),
    revokeInvites: (id: string) => c.call<Loose>('DELETE', path`/chats/${id}/invites`),
    previewInvite: (token: string) => c.call<ChatInvitePreview>('GET', path`/invites/${opaque(token)}`),
    joinInvite: (token: string) => c.call<ChatJoinAnswer>('POST', path`/invites/${opaque(token)}/join`),
    chatBots: (id: string) => c.call<Loose>('GET', path`/chats/${id}/bots`),
    addBot: (id: string, handle: string) => c.call<Loose>('POST', path`/chats/${id}/bots`, { handle }),
    removeBot: (id: string, botId: string) => c.call<Loose>('DELETE', path`/chats/${id}/bots/${botId}`),
  }
}
export type ChatsApi = ReturnType<typeof chatsApi>
