// The user's spaces (GET /orgs/mine) and one space (GET /orgs/{id}), read and checked in one place:
// the spaces screens, the shop screens and the conversation's product and invoice sheets all take
// them from here, so the answer has one check however many features read it.
import { answerOf, arrayOf, literal, nullable, num, object, str, type Check } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { Space } from '@/platform/api/contract/spaces'
import { path } from '@/platform/api/paths'

export const spaceCheck: Check<Space> = object<Space>({
  id: str,
  kind: str,
  name: str,
  city: str,
  description: str,
  memberCount: num,
  myRole: nullable(str),
  verifyStatus: literal('none', 'pending', 'verified', 'rejected'),
  announceChatId: nullable(str),
})
const mineAnswer = answerOf('GET /orgs/mine', arrayOf(spaceCheck))
const spaceAnswer = answerOf('GET /orgs/{id}', spaceCheck)

export function mySpacesResource(c: Pick<Caller, 'call'>) {
  return {
    /** The spaces the user belongs to. */
    mine: async (): Promise<Space[]> => mineAnswer(await c.call('GET', '/orgs/mine')),
    /** One space, with the user's role in it (null when not a member). */
    space: async (orgId: string): Promise<Space> => spaceAnswer(await c.call('GET', path`/orgs/${orgId}`)),
  }
}
export type MySpacesResource = ReturnType<typeof mySpacesResource>
