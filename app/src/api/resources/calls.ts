// A group chat's running call, as the server knows it, and joining it.
import type { Api } from '@/api/api'
import { answerOf, bool, nullable, object, str } from '@/api/check'
import type { GroupCallJoin, GroupCallMedia } from '@/api/contract'

const callAnswer = answerOf(
  'GET /chats/{id}/call',
  object<{ call: { id: string } | null }>({ call: nullable(object<{ id: string }>({ id: str })) }),
)

const joinAnswer = answerOf(
  'POST /chats/{id}/call',
  object<GroupCallJoin>({ call: object<{ id: string }>({ id: str }), url: str, token: str, identity: str, canPublish: bool }),
)

export function callsResource(api: Pick<Api, 'groupCall' | 'joinGroupCall'>) {
  return {
    /** The id of the chat's running group call, or null when none runs. */
    liveCallId: async (chatId: string): Promise<string | null> => callAnswer(await api.groupCall(chatId)).call?.id ?? null,
    /** Joins the chat's call (starting it when none runs) from this page's call device. */
    join: async (chatId: string, media: GroupCallMedia, device: string): Promise<GroupCallJoin> =>
      joinAnswer(await api.joinGroupCall(chatId, media, device)),
  }
}
export type CallsResource = ReturnType<typeof callsResource>
