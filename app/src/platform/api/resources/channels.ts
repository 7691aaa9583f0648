// Verified channels: the list by category and text a page at a time, joining by handle, and a
// channel owner's verification request. Each answer the page reads is checked where it enters.
import { answerOf, arrayOf, bool, nullable, num, object, recordOf, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { ChannelJoinAnswer, ChannelVerifyBody, VerifiedChannel, VerifiedChannelPage } from '@/platform/api/contract/channels'
import { opaque, path, query } from '@/platform/api/paths'

const page = answerOf(
  'GET /channels/verified',
  object<VerifiedChannelPage>({
    channels: arrayOf(object<VerifiedChannel>({ id: str, handle: str, title: str, category: str, memberCount: num, joined: bool })),
    counts: recordOf(num),
    next: nullable(num),
  }),
)
const joined = answerOf('POST /channels/{handle}/join', object<ChannelJoinAnswer>({ chatId: str }))

export function channelsResource(c: Pick<Caller, 'call'>) {
  return {
    /** Each query key only when set; no "?" when none is. */
    verified: async (q: { category?: string; q?: string; offset?: number }): Promise<VerifiedChannelPage> =>
      page(await c.call('GET', '/channels/verified' + query({ category: q.category, q: q.q, offset: q.offset || undefined }))),
    join: async (handle: string): Promise<string> => joined(await c.call('POST', path`/channels/${opaque(handle)}/join`)).chatId,
    requestVerify: async (chatId: string, body: ChannelVerifyBody): Promise<unknown> =>
      c.call('POST', path`/chats/${chatId}/verify-request`, body),
  }
}
export type ChannelsResource = ReturnType<typeof channelsResource>
