// The signed-in user: profile, privacy, sessions, limits and the friend-invite link.
import type { LimitAppeal, PlatformRole } from './moderation'

/** The choices of who may add the user to groups. */
export const WHO_CAN_ADD: readonly WhoCanAdd[] = ['everyone', 'contacts', 'nobody']

/** "GET /me": the signed-in user's profile. */
export interface Profile {
  id: string
  phone: string
  /** The name others see; "" when none was chosen. */
  displayName: string
  lang?: string
  /** Whether notifications show the message text. */
  pushPreview: boolean
  whoCanAdd: WhoCanAdd
  platformRole: PlatformRole
  [member: string]: unknown
}

/** "PATCH /me": any of these members; the answer is the updated profile. */
export interface ProfileUpdate {
  displayName?: string
  lang?: string
  pushPreview?: boolean
  whoCanAdd?: WhoCanAdd
}

/** An element of "GET /me/sessions": one signed-in device of the account. */
export interface SessionInfo {
  id: string
  /** The device name it signed in with ("" when none). */
  name: string
  platform: string
  /** Added by linking from another device. */
  linked: boolean
  /** The session of the request itself. */
  current: boolean
  /** Date-time text of its last request. */
  lastSeenAt: string
}

/** An element of "GET /me/limits": a restriction on the account. */
export interface AccountLimit {
  id: string
  kind: string
  /** Date-time text, or null for a limit without end. */
  endsAt: string | null
  reason: string
  appeal?: LimitAppeal | null
}

/** Who may put a user into a group: anyone, the people in the user's contacts, or nobody. */
export type WhoCanAdd = 'everyone' | 'contacts' | 'nobody'

/** "GET /me/invite": the personal friend-invite link and how many people signed up with it. */
export interface FriendInvite {
  link: string
  code: string
  joined: number
}
