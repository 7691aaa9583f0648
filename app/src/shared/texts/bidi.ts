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

// The explicit direction controls: the embeddings and overrides with their pop (U+202A..U+202E) and
// the isolates with theirs (U+2066..U+2069). A name that carries them reorders its own letters (an
// override turns "invoice\u202Egpj.exe" into "invoiceexe.jpg"), and a stray pop of an isolate ends the
// isolate that holds the name, so that what follows reorders too. The marks (U+200E, U+200F, U+061C)
// stay: they are strong characters, not controls, and inside the name's own isolate they cannot reach
// the text around it.
const DIR_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g

/** The text without its explicit direction controls. */
export function withoutDirControls(text: string): string {
  return text.replace(DIR_CONTROLS, '')
}

// Characters a font draws as a box or not at all: the C0 and C1 controls. Line and paragraph breaks are
// among them: a name is one line.
// eslint-disable-next-line no-control-regex -- control characters are exactly what is taken out
const CONTROLS = /[\u0000-\u001F\u007F-\u009F\u2028\u2029]/g

// A character that shows nothing by itself: white space, the format characters (zero-width space and
// joiners, the word joiner, the BOM, the soft hyphen, the tag characters, the marks), the combining
// marks with nothing to sit on, and the blank fillers of Hangul and Braille. A name made only of
// these is blank however it is drawn.
const INVISIBLE = /^[\p{White_Space}\p{Cf}\p{M}\u115F\u1160\u3164\uFFA0\u2800]*$/u

/**
 * A name that another user chose, as it can be drawn: without its direction controls and control
 * characters; empty when nothing visible is left (only spaces, zero-width characters and the like).
 */
export function drawableName(text: string | null | undefined): string {
  const name = withoutDirControls(text ?? '').replace(CONTROLS, '')
  return INVISIBLE.test(name) ? '' : name
}

/**
 * A name that another user or the server chose (a chat's title, a sender's or a member's name, a file's
 * name), ready to be drawn inside any line: its direction controls and control characters taken out and
 * the rest put in one first-strong isolate, so that it neither reorders itself nor the line around it:
 * "Project 🔒" stays so in a right-to-left line. Empty when nothing visible is left.
 */
export function isolate(text: string | null | undefined): string {
  const name = drawableName(text)
  return name === '' ? name : FSI + name + PDI
}

/**
 * The name that stands for a person or chat: the first of the names given that has something to draw,
 * as `drawableName` leaves it (a display name, then a phone number), else "?".
 */
export function nameOrFallback(...names: (string | null | undefined)[]): string {
  for (const name of names) {
    const shown = drawableName(name)
    if (shown !== '') return shown
  }
  return '?'
}
