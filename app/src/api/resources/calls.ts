// A group chat's running call, as the server knows it.
import type { Api } from '@/api/api'
import { answerOf, nullable, object, str } from '@/api/check'

const callAnswer = answerOf(
  'GET /chats/{id}/call',
  object<{ call: { id: string } | null }>({ call: nullable(object<{ id: string }>({ id: str })) }),
)

export function callsResource(api: Pick<Api, 'groupCall'>) {
  return {
    /** The id of the chat's running group call, or null when none runs. */
    liveCallId: async (chatId: string): Promise<string | null> => callAnswer(await api.groupCall(chatId)).call?.id ?? null,
  }
}
export type CallsResource = ReturnType<typeof callsResource>
