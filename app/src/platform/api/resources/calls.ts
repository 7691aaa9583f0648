// A group chat's running call, as the server knows it, and joining it.
import { answerOf, bool, nullable, object, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { GroupCallJoin, GroupCallMedia } from '@/platform/api/contract/calls'
import { path } from '@/platform/api/paths'

const callAnswer = answerOf(
  'GET /chats/{id}/call',
  object<{ call: { id: string } | null }>({ call: nullable(object<{ id: string }>({ id: str })) }),
)

const joinAnswer = answerOf(
  'POST /chats/{id}/call',
  object<GroupCallJoin>({ call: object<{ id: string }>({ id: str }), url: str, token: str, identity: str, canPublish: bool }),
)

export function callsResource(c: Pick<Caller, 'call'>) {
  return {
    /** The id of the chat's running group call, or null when none runs. */
    liveCallId: async (chatId: string): Promise<string | null> =>
      callAnswer(await c.call('GET', path`/chats/${chatId}/call`)).call?.id ?? null,
    /** Joins the chat's call (starting it when none runs) from this page's call device. */
    join: async (chatId: string, media: GroupCallMedia, device: string): Promise<GroupCallJoin> =>
      joinAnswer(await c.call('POST', path`/chats/${chatId}/call`, { media, device })),
  }
}
export type CallsResource = ReturnType<typeof callsResource>
