// The spaces screen's model: the new-space form, what it sends, and when it may be sent.
import type { NewSpaceBody, SpaceKind } from '@/platform/api/contract/spaces'

/** The kinds a new space may have, in the order of the form's chips. */
export const SPACE_KINDS = ['school', 'university', 'business', 'syndicate'] as const satisfies readonly SpaceKind[]
export type NewSpaceKind = (typeof SPACE_KINDS)[number]

/** A new space's name needs at least this many characters once the blanks around it are gone. */
export const SPACE_NAME_MIN = 2

export interface SpaceForm {
  kind: NewSpaceKind
  name: string
  city: string
  /** Only a syndicate's: the profession of its members. */
  profession: string
  description: string
}

export const emptySpaceForm: SpaceForm = { kind: 'school', name: '', city: '', profession: '', description: '' }

/** Whether `create` is enabled. */
export function canCreateSpace(form: SpaceForm): boolean {
  return [...form.name.trim()].length >= SPACE_NAME_MIN
}

/**
 * What creating sends: the fields as typed (the name keeps its blanks; the server trims what it
 * keeps), the profession only for a syndicate.
 */
export function newSpaceBody(form: SpaceForm): NewSpaceBody {
  const body: NewSpaceBody = { kind: form.kind, name: form.name, city: form.city, description: form.description }
  if (form.kind === 'syndicate') body.profession = form.profession
  return body
}
