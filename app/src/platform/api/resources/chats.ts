// Chats: the list (kept and cached by the app state), new direct chats, groups and channels, muting
// and leaving.
import { answerOf, arrayOf, bool, literal, nullable, num, object, optional, str, type Check } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { ChatPeer, ChatSummary, ChatCreated, GroupCreated } from '@/platform/api/contract/chats'
import { path } from '@/platform/api/paths'
import { message } from './messages'

/** A chat of the list, by the members the app state and the chat list read. */
export const chatSummary: Check<ChatSummary> = object<ChatSummary>({
  id: str,
  kind: literal('direct', 'group', 'channel'),
  title: str,
  mls: bool,
  secret: bool,
  role: literal('owner', 'admin', 'member'),
  unread: num,
  lastMessage: optional(message),
  notifyMutedUntil: nullable(str),
  peer: optional(object<ChatPeer>({ id: str })),
  peerDeliveredSeq: optional(num),
  peerReadSeq: optional(num),
})
const chatList = answerOf('GET /chats', arrayOf(chatSummary))

const created = (answer: string) => answerOf(answer, object<Pick<ChatCreated, 'chatId'>>({ chatId: str }))
const directCreated = created('POST /chats/direct')
const channelCreated = created('POST /chats/channel')
const groupCreated = answerOf('POST /chats/group', object<Pick<GroupCreated, 'chatId' | 'skipped'>>({ chatId: str, skipped: arrayOf(str) }))

export function chatsResource(c: Pick<Caller, 'call'>) {
  return {
    /** The chat list, most recently active first. */
    list: async (): Promise<ChatSummary[]> => chatList(await c.call('GET', '/chats')),
    /** Creates (or finds) the direct chat with `userId`. */
    direct: async (userId: string): Promise<Pick<ChatCreated, 'chatId'>> =>
      directCreated(await c.call('POST', '/chats/direct', { userId })),
    /** `skipped`: the invited users the server did not add (their privacy settings). */
    group: async (title: string, memberIds: string[]): Promise<Pick<GroupCreated, 'chatId' | 'skipped'>> =>
      groupCreated(await c.call('POST', '/chats/group', { title, memberIds })),
    channel: async (title: string): Promise<Pick<ChatCreated, 'chatId'>> =>
      channelCreated(await c.call('POST', '/chats/channel', { title })),
    /** Mutes for `hours`; 0 unmutes. */
    mute: async (chatId: string, hours: number): Promise<unknown> =>
      c.call('PATCH', path`/chats/${chatId}/notifications`, { muteHours: hours }),
    leave: async (chatId: string): Promise<unknown> => c.call('DELETE', path`/chats/${chatId}/members/me`),
  }
}
export type ChatsResource = ReturnType<typeof chatsResource>
