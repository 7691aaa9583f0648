// Seen counts of a space's channel posts: the counts of the newest posts and who has not seen one.
// Which posts are asked, how often and when asking stops are the conversation's rules.
import { answerOf, arrayOf, nullable, num, object, recordOf, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { NotSeenAnswer, NotSeenPerson, SeenCounts } from '@/platform/api/contract/reads'
import { count, path } from '@/platform/api/paths'

const seenCounts = answerOf('GET /chats/{id}/reads', object<SeenCounts>({ seen: recordOf(num), audience: num }))
const notSeenAnswer = answerOf(
  'GET /chats/{id}/reads/{seq}',
  object<NotSeenAnswer>({
    seen: num,
    audience: num,
    notSeen: nullable(arrayOf(object<NotSeenPerson>({ id: str, displayName: nullable(str), phone: nullable(str) }))),
    more: num,
  }),
)

export interface SeenCount {
  seen: number
  audience: number
}

export function readsResource(c: Pick<Caller, 'call'>) {
  return {
    /** The seen count of each asked sequence number, out of the channel's audience ("?seqs=" only when there are some). */
    seenCounts: async (chatId: string, seqs: readonly number[]): Promise<Map<number, SeenCount>> => {
      const asked = seqs.length ? `?seqs=${seqs.map(count).join(',')}` : ''
      const answer = seenCounts(await c.call('GET', path`/chats/${chatId}/reads` + asked))
      const counts = new Map<number, SeenCount>()
      for (const [seq, seen] of Object.entries(answer.seen)) counts.set(Number(seq), { seen, audience: answer.audience })
      return counts
    },
    notSeen: async (chatId: string, seq: number): Promise<NotSeenAnswer> =>
      notSeenAnswer(await c.call('GET', path`/chats/${chatId}/reads/${seq}`)),
  }
}
export type ReadsResource = ReturnType<typeof readsResource>
