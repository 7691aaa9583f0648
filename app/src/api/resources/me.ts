// The signed-in account: the profile and its changes, the account's sessions (devices), its limits,
// the personal friend invite and deleting the account.
import type { Api } from '@/api/api'
import { answerOf, arrayOf, bool, literal, nullable, num, object, str } from '@/api/check'
import type { AccountLimit, FriendInvite, Profile, ProfileUpdate, SessionInfo } from '@/api/contract'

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

export function meResource(api: Pick<Api, 'me' | 'updateMe' | 'sessions' | 'endSession' | 'myLimits' | 'friendInvite' | 'deleteAccount'>) {
  return {
    /** The signed-in user's profile. */
    profile: async (): Promise<Profile> => profile(await api.me()),
    /** Sends a change of the profile; the caller re-reads the profile once it was accepted. */
    updateMe: (update: ProfileUpdate): Promise<unknown> => api.updateMe(update),
    sessions: async (): Promise<SessionInfo[]> => sessionList(await api.sessions()),
    endSession: (id: string): Promise<unknown> => api.endSession(id),
    limits: async (): Promise<AccountLimit[]> => limitList(await api.myLimits()),
    friendInvite: async (): Promise<FriendInvite> => friendInviteAnswer(await api.friendInvite()),
    /** `confirmPhone` is the account's number as typed again. */
    deleteAccount: (confirmPhone: string): Promise<unknown> => api.deleteAccount(confirmPhone),
  }
}
export type MeResource = ReturnType<typeof meResource>
