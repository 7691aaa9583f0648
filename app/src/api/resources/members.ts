// A chat's members and bots: the list (also the names of senders in MLS groups) and its changes.
import type { Api } from '@/api/api'
import { answerOf, arrayOf, literal, object, optional, str } from '@/api/check'
import type { ChatMember, UpdateMemberBody } from '@/api/contract'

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

export function membersResource(api: Pick<Api, 'members' | 'addMembers' | 'removeMember' | 'updateMember' | 'addBot' | 'removeBot'>) {
  return {
    members: async (chatId: string): Promise<ChatMember[]> => memberList(await api.members(chatId)),
    addMembers: (chatId: string, userIds: string[]): Promise<unknown> => api.addMembers(chatId, userIds),
    removeMember: (chatId: string, userId: string): Promise<unknown> => api.removeMember(chatId, userId),
    updateMember: (chatId: string, userId: string, body: UpdateMemberBody): Promise<unknown> => api.updateMember(chatId, userId, body),
    addBot: (chatId: string, handle: string): Promise<unknown> => api.addBot(chatId, handle),
    removeBot: (chatId: string, botId: string): Promise<unknown> => api.removeBot(chatId, botId),
  }
}
export type MembersResource = ReturnType<typeof membersResource>
