// The space page's model: what the user's role lets them see and do, the join-link roles they may
// make, the members split into staff and the others, the rows of the space's chats and join links,
// and the new-chat form.
import type {
  NewSpaceChatBody,
  OrgRole,
  Space,
  SpaceChat,
  SpaceChatAudience,
  SpaceChatKind,
  SpaceJoinLink,
  SpaceMember,
} from '@/platform/api/contract/spaces'
import { fmtDate } from '@/shared/lib/formats'

/** Roles listed under the space's staff. */
export const SPACE_STAFF_ROLES: readonly OrgRole[] = ['owner', 'admin', 'staff', 'teacher']
/** Roles that manage a space. */
export const SPACE_MANAGER_ROLES: readonly OrgRole[] = ['owner', 'admin']
/** Roles that work for a business space (its shop card and catalogue tools). */
export const SHOP_STAFF: readonly OrgRole[] = ['owner', 'admin', 'staff']

/** The page lists at most this many members who are not staff. */
export const MEMBERS_SHOWN = 200
/** A space chat's title is at most this long. */
export const SPACE_CHAT_TITLE_MAX = 128

export interface OrgAbilities {
  /** Owner or admin. */
  manager: boolean
  /** Makes classes: a manager or a teacher. */
  classManager: boolean
  /** The owner may ask for verification while the space is neither verified nor waiting. */
  requestVerify: boolean
  /** The school set-up link. */
  setupContinue: boolean
  /** The roles of the join links the user may make, in the order of the buttons. */
  linkRoles: OrgRole[]
  /** The classes section (schools and universities, for members). */
  classes: boolean
  /** The class-name field under the classes. */
  classForm: boolean
  /** The shop card and catalogue (business spaces). */
  catalogue: boolean
  /** The catalogue's availability switches and add row. */
  catalogueStaff: boolean
  /** The switch that lists the user in the directory (members of a syndicate who do not manage it). */
  listMe: boolean
  /** Licence switches beside the members (a syndicate's managers). */
  licenceSwitches: boolean
  /** The new-chat form. */
  chatForm: boolean
  /** Who made each join link. */
  linkMakers: boolean
}

const has = (roles: readonly OrgRole[], role: OrgRole | null) => role !== null && roles.includes(role)

function linkRolesOf(kind: Space['kind'], role: OrgRole | null): OrgRole[] {
  const schooling = kind === 'school' || kind === 'university'
  if (has(SPACE_MANAGER_ROLES, role)) return schooling ? ['teacher', 'staff', 'student', 'parent'] : ['staff', 'member']
  if (role === 'teacher') return ['student']
  if (role === 'student') return ['parent']
  return []
}

export function orgAbilities(space: Pick<Space, 'kind' | 'myRole' | 'verifyStatus'>): OrgAbilities {
  const role = space.myRole
  const schooling = space.kind === 'school' || space.kind === 'university'
  const manager = has(SPACE_MANAGER_ROLES, role)
  const classManager = manager || role === 'teacher'
  return {
    manager,
    classManager,
    requestVerify: role === 'owner' && (space.verifyStatus === 'none' || space.verifyStatus === 'rejected'),
    setupContinue: manager && schooling,
    linkRoles: linkRolesOf(space.kind, role),
    classes: schooling && role !== null,
    classForm: schooling && classManager,
    catalogue: space.kind === 'business',
    catalogueStaff: space.kind === 'business' && has(SHOP_STAFF, role),
    listMe: space.kind === 'syndicate' && role !== null && !manager,
    licenceSwitches: space.kind === 'syndicate' && manager,
    chatForm: manager,
    linkMakers: manager,
  }
}

/** The step the set-up link opens: the summary once the school has classes, else the classes step. */
export function setupResumeStep(classCount: number): 'done' | 'classes' {
  return classCount > 0 ? 'done' : 'classes'
}

export interface MemberSections {
  staff: SpaceMember[]
  /** The other members, at most {@link MEMBERS_SHOWN}. */
  shown: SpaceMember[]
  /** How many other members there are in all (the heading's count). */
  otherCount: number
}

export function memberSections(members: readonly SpaceMember[]): MemberSections {
  const staff = members.filter((m) => SPACE_STAFF_ROLES.includes(m.role))
  const others = members.filter((m) => !SPACE_STAFF_ROLES.includes(m.role))
  return { staff, shown: others.slice(0, MEMBERS_SHOWN), otherCount: others.length }
}

/** The name a member row shows: the display name, else the phone number. */
export function memberName(m: Pick<SpaceMember, 'displayName' | 'phone'>): string {
  return m.displayName?.trim() ? m.displayName : m.phone
}

export interface SpaceChatRow {
  chat: SpaceChat
  icon: string
  /** The announcements chat is titled by the `announcements` text, not its own title. */
  titleKey: 'announcements' | null
  /** Only a chat the user is in may be opened; the others are dimmed. */
  openable: boolean
}

export function spaceChatRow(chat: SpaceChat): SpaceChatRow {
  const icon = chat.announcements ? '📢' : chat.kind === 'channel' ? '📣' : '👥'
  return { chat, icon, titleKey: chat.announcements ? 'announcements' : null, openable: chat.joined }
}

/** Whether the section of the space's chats shows: when there are any, or for a manager. */
export function showChats(chats: readonly SpaceChat[], abilities: Pick<OrgAbilities, 'manager'>): boolean {
  return chats.length > 0 || abilities.manager
}

export interface SpaceChatForm {
  title: string
  kind: SpaceChatKind
  audience: SpaceChatAudience
}

export const emptySpaceChatForm: SpaceChatForm = { title: '', kind: 'group', audience: 'staff' }

export function canCreateSpaceChat(form: SpaceChatForm): boolean {
  return form.title.trim() !== '' && form.title.length <= SPACE_CHAT_TITLE_MAX
}

export function newSpaceChatBody(form: SpaceChatForm): NewSpaceChatBody {
  return { title: form.title.trim(), kind: form.kind, audience: form.audience }
}

export interface JoinLinkLine {
  uses: number
  /** Shown after the uses as "/" and the number, when set. */
  maxUses: number | null
  /** The expiry as day and short month, Latin digits. */
  until: string
  /** The maker's name, for managers only. */
  by: string | null
}

export function joinLinkLine(link: SpaceJoinLink, lang: string, abilities: Pick<OrgAbilities, 'linkMakers'>): JoinLinkLine {
  return {
    uses: link.uses,
    maxUses: link.maxUses ?? null,
    until: fmtDate(lang, link.expiresAt, { day: 'numeric', month: 'short' }, 'latinDigits'),
    by: abilities.linkMakers && link.byName ? link.byName : null,
  }
}
