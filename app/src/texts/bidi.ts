// Writing direction of user text, and isolation of Latin runs inside
// right-to-left text.

/** LEFT-TO-RIGHT ISOLATE */
export const LRI = '\u2066'
/** FIRST STRONG ISOLATE: the isolated text takes the direction of its own first strong character. */
export const FSI = '\u2068'
/** POP DIRECTIONAL ISOLATE */
export const PDI = '\u2069'

export type Dir = 'rtl' | 'ltr'

function isRtlCodePoint(c: number): boolean {
  return (c >= 0x0590 && c <= 0x08ff) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfeff)
}

function isLatinLetter(c: number): boolean {
  return (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || (c >= 0xc0 && c <= 0x24f)
}

function isLtrLetter(c: number): boolean {
  return isLatinLetter(c) || (c >= 0x0370 && c <= 0x03ff) || (c >= 0x0400 && c <= 0x04ff)
}

/** The direction of the first strong character, or null when there is none. */
export function firstStrongDir(text: string): Dir | null {
  for (const ch of text) {
    const c = ch.codePointAt(0)!
    if (isRtlCodePoint(c)) return 'rtl'
    if (isLtrLetter(c)) return 'ltr'
  }
  return null
}

// A run begins and ends with a Latin letter or digit and may hold joiners in between.
const ALNUM = 'A-Za-z0-9\\u00C0-\\u024F'
const JOINERS = " :.,/\\\\\\-+%@_&?=#~'"
const LATIN_RUN = new RegExp(`[${ALNUM}](?:[${ALNUM}${JOINERS}]*[${ALNUM}])?`, 'g')
const HAS_LATIN_LETTER = /[A-Za-z\u00C0-\u024F]/

/** Wraps in LRI … PDI every Latin run of a right-to-left text that holds a letter. */
export function isolateLatinRuns(text: string): string {
  if (firstStrongDir(text) !== 'rtl' || text.includes(LRI)) return text
  return text.replace(LATIN_RUN, (run) => (HAS_LATIN_LETTER.test(run) ? LRI + run + PDI : run))
}

/** Isolates a left-to-right token (a handle, a time, a size) for use inside any text. */
export function ltr(text: string): string {
  return LRI + text + PDI
}

/**
 * Isolates user text (a chat's title) that stands in a line of the page's own, so that it keeps its
 * own direction and order whatever the line's: "Project 🔒" stays so in a right-to-left line.
 */
export function isolate(text: string): string {
  return text === '' ? text : FSI + text + PDI
}
