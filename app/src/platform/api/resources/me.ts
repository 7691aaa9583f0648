// The signed-in account: the profile and its changes, the account's sessions (devices), its limits,
// the personal friend invite and deleting the account.
import { answerOf, arrayOf, bool, literal, nullable, num, object, str } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { AccountLimit, FriendInvite, Profile, ProfileUpdate, SessionInfo } from '@/platform/api/contract/me'
import { ApiError } from '@/platform/api/errors'
import { path } from '@/platform/api/paths'

const profile = answerOf(
  'GET /me',
  object<Profile>({
    id: str,
    phone: str,
    displayName: str,
    pushPreview: bool,
    whoCanAdd: literal('everyone', 'contacts', 'nobody'),
    platformRole: str,
  }),
)

const sessionList = answerOf(
  'GET /me/sessions',
  arrayOf(object<SessionInfo>({ id: str, name: str, platform: str, linked: bool, current: bool, lastSeenAt: str })),
)
const limitList = answerOf('GET /me/limits', arrayOf(object<AccountLimit>({ id: str, kind: str, endsAt: nullable(str) })))
const friendInviteAnswer = answerOf('GET /me/invite', object<FriendInvite>({ link: str, joined: num }))

export function meResource(c: Pick<Caller, 'call'>) {
  return {
    /** The signed-in user's profile. */
    profile: async (): Promise<Profile> => profile(await c.call('GET', '/me')),
    /**
     * Whether the server is there: any answer of its own, a refusal too, is true; only a failure
     * below HTTP (no network, no server) is false. The answer itself is not read.
     */
    reachable: async (): Promise<boolean> =>
      c.call('GET', '/me').then(
        () => true,
        (err: unknown) => err instanceof ApiError,
      ),
    /** Sends a change of the profile; the caller re-reads the profile once it was accepted. */
    updateMe: async (update: ProfileUpdate): Promise<unknown> => c.call('PATCH', '/me', update),
    sessions: async (): Promise<SessionInfo[]> => sessionList(await c.call('GET', '/me/sessions')),
    endSession: async (id: string): Promise<unknown> => c.call('DELETE', path`/me/sessions/${id}`),
    limits: async (): Promise<AccountLimit[]> => limitList(await c.call('GET', '/me/limits')),
    friendInvite: async (): Promise<FriendInvite> => friendInviteAnswer(await c.call('GET', '/me/invite')),
    /** `confirmPhone` is the account's number as typed again. */
    deleteAccount: async (confirmPhone: string): Promise<unknown> => c.call('DELETE', '/me', { confirmPhone }),
  }
}
export type MeResource = ReturnType<typeof meResource>
