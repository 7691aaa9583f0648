// Blocked people: the list, blocking and unblocking.
import type { Api } from '@/api/api'
import { answerOf, arrayOf, object, str } from '@/api/check'
import type { BlockedUser } from '@/api/contract'

const blockList = answerOf('GET /blocks', arrayOf(object<BlockedUser>({ id: str, displayName: str, phone: str })))

export function blocksResource(api: Pick<Api, 'blocks' | 'block' | 'unblock'>) {
  return {
    blocks: async (): Promise<BlockedUser[]> => blockList(await api.blocks()),
    /** Whether `userId` is among the people the user blocked. */
    isBlocked: async (userId: string): Promise<boolean> => blockList(await api.blocks()).some((b) => b.id === userId),
    block: (userId: string): Promise<unknown> => api.block(userId),
    unblock: (userId: string): Promise<unknown> => api.unblock(userId),
  }
}
export type BlocksResource = ReturnType<typeof blocksResource>
