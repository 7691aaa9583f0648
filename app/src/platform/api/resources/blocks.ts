// Blocked people: the list, blocking and unblocking.
import { answerOf, arrayOf, object, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { BlockedUser } from '@/platform/api/contract/blocks'
import { path } from '@/platform/api/paths'

const blockList = answerOf('GET /blocks', arrayOf(object<BlockedUser>({ id: str, displayName: str, phone: str })))

export function blocksResource(c: Pick<Caller, 'call'>) {
  const blocks = async (): Promise<BlockedUser[]> => blockList(await c.call('GET', '/blocks'))
  return {
    blocks,
    /** Whether `userId` is among the people the user blocked. */
    isBlocked: async (userId: string): Promise<boolean> => (await blocks()).some((b) => b.id === userId),
    block: async (userId: string): Promise<unknown> => c.call('POST', '/blocks', { userId }),
    unblock: async (userId: string): Promise<unknown> => c.call('DELETE', path`/blocks/${userId}`),
  }
}
export type BlocksResource = ReturnType<typeof blocksResource>
