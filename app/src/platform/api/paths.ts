import { InvalidIdError } from './errors'

/**
 * A path segment that may hold any text (an invite token, a handle): it is encoded like every other
 * segment, but unlike an id it may contain "/".
 */
export interface Opaque {
  readonly opaque: string
}
export const opaque = (text: string): Opaque => ({ opaque: text })

export type Segment = string | number | Opaque

function segment(value: Segment): string {
  if (typeof value === 'number') {
    if (!Number.isSafeInteger(value) || value < 0) throw new InvalidIdError(value)
    return String(value)
  }
  const isOpaque = typeof value === 'object' && value !== null && typeof value.opaque === 'string'
  const text = isOpaque ? (value as Opaque).opaque : value
  // ".." and "." are dot segments even after encoding: the URL parser would climb out of the path.
  if (typeof text !== 'string' || text === '' || text === '.' || text === '..') {
    throw new InvalidIdError(value)
  }
  if (!isOpaque && text.includes('/')) throw new InvalidIdError(value)
  return encodeURIComponent(text)
}

/**
 * Builds a request path; every interpolated value is one URI-encoded segment. Ids (strings) must be
 * non-empty, no dot segment and free of "/"; numbers must be whole and non-negative; `opaque` text
 * may hold anything but the empty text and dot segments. Anything else throws `InvalidIdError`.
 */
export function path(strings: TemplateStringsArray, ...values: Segment[]): string {
  let out = strings[0] ?? ''
  values.forEach((value, i) => {
    out += segment(value) + (strings[i + 1] ?? '')
  })
  return out
}

/** A whole non-negative number for a query or path (sequence numbers, offsets). */
export function count(value: number): string {
  return segment(value)
}

/** "?name=value&..." of the members that are given and not ""; "" when none is. Values are encoded. */
export function query(params: Record<string, string | number | undefined | null>): string {
  const parts: string[] = []
  for (const [name, value] of Object.entries(params)) {
    if (value === undefined || value === null || value === '') continue
    parts.push(`${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`)
  }
  return parts.length ? `?${parts.join('&')}` : ''
}
