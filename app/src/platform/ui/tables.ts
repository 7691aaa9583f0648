// Small lookup tables that several screens share, and the delivery state of an own message.
import type { StringKey } from '@/shared/texts/keys'

export type SpaceKind = 'school' | 'university' | 'business' | 'syndicate'

export const KIND_KEY: Readonly<Record<SpaceKind, StringKey>> = {
  school: 'kindSchool',
  university: 'kindUniversity',
  business: 'kindBusiness',
  syndicate: 'kindSyndicate',
}

export const KIND_ICON: Readonly<Record<SpaceKind, string>> = {
  school: '🏫',
  university: '🎓',
  business: '🏪',
  syndicate: '\u2696',
}

export type MemberRole = 'owner' | 'admin' | 'staff' | 'teacher' | 'student' | 'parent' | 'member'

export const ROLE_KEY: Readonly<Record<MemberRole, StringKey>> = {
  owner: 'roleOwner',
  admin: 'roleAdmin',
  staff: 'roleStaff',
  teacher: 'roleTeacher',
  student: 'roleStudent',
  parent: 'roleParent',
  member: 'roleMember',
}

export type ChannelCategory = 'ministry' | 'governorate' | 'university' | 'school' | 'health' | 'media' | 'business' | 'other'

export const CATEGORY_KEY: Readonly<Record<ChannelCategory, StringKey>> = {
  ministry: 'catMinistry',
  governorate: 'catGovernorate',
  university: 'catUniversity',
  school: 'catSchool',
  health: 'catHealth',
  media: 'catMedia',
  business: 'catBusiness',
  other: 'catOther',
}

export const CATEGORY_ICON: Readonly<Record<ChannelCategory, string>> = {
  ministry: '🏛',
  governorate: '🗺',
  university: '🎓',
  school: '🏫',
  health: '🏥',
  media: '📰',
  business: '🏪',
  other: '📢',
}

export type StoryAudience = 'contacts' | 'except' | 'only'

export const AUDIENCE_LABEL: Readonly<Record<StoryAudience, StringKey>> = {
  contacts: 'storyAudienceContacts',
  except: 'storyAudienceExcept',
  only: 'storyAudienceOnly',
}

export type TickState = 'sent' | 'delivered' | 'read'

/** How far an own message got: read, delivered, or only sent. */
export function tickFor(seq: number, deliveredSeq: number | null | undefined, readSeq: number | null | undefined): TickState {
  if (readSeq != null && readSeq >= seq) return 'read'
  if (deliveredSeq != null && deliveredSeq >= seq) return 'delivered'
  return 'sent'
}
