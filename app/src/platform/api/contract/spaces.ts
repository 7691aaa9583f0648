// Spaces (schools, universities, businesses, syndicates): the space, its members, chats, invites,
// verification and the directory.

export type OrgRole = 'owner' | 'admin' | 'teacher' | 'staff' | 'parent' | 'student' | 'member' | (string & {})

export type SpaceKind = 'school' | 'university' | 'business' | 'syndicate' | (string & {})

export type VerifyStatus = 'none' | 'pending' | 'verified' | 'rejected'

/** "GET /orgs/{id}" and the elements of "GET /orgs/mine". */
export interface Space {
  id: string
  kind: SpaceKind
  name: string
  city: string
  description: string
  memberCount: number
  /** null when the user is not a member. */
  myRole: OrgRole | null
  verifyStatus: VerifyStatus
  announceChatId: string | null
}

/** "POST /orgs"; `profession` only for a syndicate. The name is sent as typed. */
export interface NewSpaceBody {
  kind: SpaceKind
  name: string
  city: string
  description?: string
  profession?: string
}

export interface NewSpaceAnswer {
  id: string
}

/** An element of "GET /orgs/{id}/members". */
export interface SpaceMember {
  id: string
  displayName: string | null
  phone: string
  role: OrgRole
  title: string | null
  /** Syndicates: licensed by the syndicate's managers. */
  licensed: boolean
  /** Syndicates: shown in the directory. */
  listed: boolean
}

export type SpaceChatKind = 'group' | 'channel'

export type SpaceChatAudience = 'staff' | 'all'

/** An element of "GET /orgs/{id}/chats". */
export interface SpaceChat {
  id: string
  kind: SpaceChatKind
  title: string
  /** The space's announcements channel. */
  announcements: boolean
  audience: SpaceChatAudience
  memberCount: number
  /** Whether the user is in it (only then may it be opened). */
  joined: boolean
}

/** "POST /orgs/{id}/chats"; the title at most 128 characters. */
export interface NewSpaceChatBody {
  title: string
  kind: SpaceChatKind
  audience: SpaceChatAudience
}

export interface SpaceChatCreated {
  id: string
  memberCount: number
}

/**
 * "POST /orgs/{id}/invites": a join link for a role; a pupil's or teacher's link names its class, a
 * parent's link its pupil (and is good for one use).
 */
export interface NewSpaceInviteBody {
  role: OrgRole
  classId?: string
  studentId?: string
}

export interface SpaceInviteAnswer {
  link: string
}

/** An element of "GET /orgs/{id}/invites": a link still working. */
export interface SpaceJoinLink {
  id: string
  role: OrgRole
  /** The start of the link. */
  hint: string
  uses: number
  maxUses: number | null
  expiresAt: string
  /** Who made it. */
  byName: string | null
}

/** "POST /orgs/{id}/verify-request": file ids of the documents. */
export interface SpaceVerifyBody {
  docs: string[]
  note?: string
}

/** An element of "GET /directory?q=": a listed member of a syndicate. */
export interface DirectoryEntry {
  userId: string
  displayName: string
  title: string | null
  specialty: string | null
  org: { name: string }
  city: string | null
}
