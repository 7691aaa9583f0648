// Checks of the server's answers where they enter the page. Each answer shape has one small check
// that looks at the members the page reads and lets the others through untouched; an answer that does
// not hold them becomes a MalformedAnswerError naming the answer and the member, never a silent cast.

/**
 * A 2xx answer whose shape is not the one the page relies on (a member missing or of another type).
 * Not an ApiError: the server did answer, but not with what this page can use.
 */
export class MalformedAnswerError extends Error {
  readonly code = 'malformed_answer'

  constructor(
    /** The answer, as named by its resource ("GET /me/sessions"). */
    readonly answer: string,
    /** Where inside it the check failed ("[2].lastSeenAt"; "" for the whole answer). */
    readonly at: string,
    /** What was expected there. */
    readonly expected: string,
  ) {
    super(`malformed answer to ${answer}: ${at || 'the answer'} is not ${expected}`)
    this.name = 'MalformedAnswerError'
  }
}

/** Thrown inside a check; `answerOf` turns it into a MalformedAnswerError. */
class Mismatch {
  constructor(
    readonly at: string,
    readonly expected: string,
  ) {}
}

/** A check: answers the value as `T` or throws where it does not fit. */
export type Check<T> = (value: unknown, at: string) => T

const fail = (at: string, expected: string): never => {
  throw new Mismatch(at, expected)
}

export const str: Check<string> = (v, at) => (typeof v === 'string' ? v : fail(at, 'a string'))
export const num: Check<number> = (v, at) => (typeof v === 'number' && Number.isFinite(v) ? v : fail(at, 'a number'))
/** A whole number (a time in milliseconds, a count the page computes with). */
export const int: Check<number> = (v, at) => (typeof v === 'number' && Number.isSafeInteger(v) ? v : fail(at, 'a whole number'))
export const bool: Check<boolean> = (v, at) => (typeof v === 'boolean' ? v : fail(at, 'true or false'))
/** Anything at all (a member the page passes on without reading). */
export const any: Check<unknown> = (v) => v

export function nullable<T>(check: Check<T>): Check<T | null> {
  return (v, at) => (v === null ? null : check(v, at))
}

/** A value that passes `check` and also `ok` (a text that must not be empty, a time that must parse). */
export function where<T>(check: Check<T>, ok: (value: T) => boolean, expected: string): Check<T> {
  return (v, at) => {
    const value = check(v, at)
    return ok(value) ? value : fail(at, expected)
  }
}

/** A member that may be absent (undefined); when present it must pass `check`. */
export function optional<T>(check: Check<T>): Check<T | undefined> {
  return (v, at) => (v === undefined ? undefined : check(v, at))
}

export function literal<const T extends string>(...values: readonly T[]): Check<T> {
  return (v, at) => ((values as readonly unknown[]).includes(v) ? (v as T) : fail(at, `one of ${values.join(', ')}`))
}

export function arrayOf<T>(check: Check<T>): Check<T[]> {
  return (v, at) => {
    if (!Array.isArray(v)) return fail(at, 'a list')
    v.forEach((item, i) => check(item, `${at}[${i}]`))
    return v as T[]
  }
}

/**
 * An object whose listed members pass their checks. Members not listed are neither checked nor
 * removed: a check names only what the page reads.
 */
export function object<T>(shape: { [K in keyof T]?: Check<T[K]> }): Check<T> {
  return (v, at) => {
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return fail(at, 'an object')
    const record = v as Record<string, unknown>
    for (const [name, check] of Object.entries(shape) as [string, Check<unknown>][]) {
      check(record[name], at ? `${at}.${name}` : name)
    }
    return v as T
  }
}

/** An object used as a map: every value passes `check`. */
export function recordOf<T>(check: Check<T>): Check<Record<string, T>> {
  return (v, at) => {
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return fail(at, 'an object')
    for (const [name, item] of Object.entries(v)) check(item, at ? `${at}.${name}` : name)
    return v as Record<string, T>
  }
}

/** Binds a check to the answer it checks: the function resources apply to what `call` answered. */
export function answerOf<T>(answer: string, check: Check<T>): (value: unknown) => T {
  return (value) => {
    try {
      return check(value, '')
    } catch (err) {
      if (err instanceof Mismatch) throw new MalformedAnswerError(answer, err.at, err.expected)
      throw err
    }
  }
}
