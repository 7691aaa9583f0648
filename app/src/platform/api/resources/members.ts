// A chat's members and bots: the list (also the names of senders in MLS groups) and its changes.
import { answerOf, arrayOf, literal, object, optional, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { ChatMember, UpdateMemberBody } from '@/platform/api/contract/members'
import { path } from '@/platform/api/paths'

const memberList = answerOf(
  'GET /chats/{id}/members',
  arrayOf(
    object<ChatMember>({
      id: str,
      displayName: str,
      phone: str,
      role: literal('owner', 'admin', 'member'),
      bot: optional(object<{ handle: string }>({ handle: str })),
    }),
  ),
)

/** The name to show for each member: the display name, else the phone number. */
export function memberNames(members: readonly ChatMember[]): Map<string, string> {
  const names = new Map<string, string>()
  for (const m of members) names.set(m.id, m.displayName || m.phone || '')
  return names
}

export function membersResource(c: Pick<Caller, 'call'>) {
  return {
    members: async (chatId: string): Promise<ChatMember[]> => memberList(await c.call('GET', path`/chats/${chatId}/members`)),
    addMembers: async (chatId: string, userIds: string[]): Promise<unknown> => c.call('POST', path`/chats/${chatId}/members`, { userIds }),
    removeMember: async (chatId: string, userId: string): Promise<unknown> => c.call('DELETE', path`/chats/${chatId}/members/${userId}`),
    updateMember: async (chatId: string, userId: string, body: UpdateMemberBody): Promise<unknown> =>
      c.call('PATCH', path`/chats/${chatId}/members/${userId}`, body),
    addBot: async (chatId: string, handle: string): Promise<unknown> => c.call('POST', path`/chats/${chatId}/bots`, { handle }),
    removeBot: async (chatId: string, botId: string): Promise<unknown> => c.call('DELETE', path`/chats/${chatId}/bots/${botId}`),
  }
}
export type MembersResource = ReturnType<typeof membersResource>
