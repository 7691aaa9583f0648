// The letter an avatar shows for a name.
import { drawableName } from '@/shared/texts/bidi'

// Made on first use: most names never need it, and making one loads the engine's break rules.
let segmenter: Intl.Segmenter | null | undefined

function graphemes(): Intl.Segmenter | null {
  segmenter ??= typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null
  return segmenter
}

const LEADING_BLANK = /^[\p{White_Space}\p{Cf}]+/u

/**
 * The first grapheme of the trimmed name in upper case, "?" for a name with nothing to draw. A whole
 * grapheme, so a name that starts with an emoji, a flag or a letter with combining marks never shows
 * half of it; spaces and zero-width characters before it are skipped.
 */
export function avatarInitial(name: string | null | undefined): string {
  const trimmed = drawableName(name).replace(LEADING_BLANK, '').trim()
  if (trimmed === '') return '?'
  let first: string
  const c0 = trimmed.charCodeAt(0)
  const c1 = trimmed.length > 1 ? trimmed.charCodeAt(1) : 0x20
  // Most names start with a letter followed by a plain Latin or Arabic letter, which cannot belong
  // to the first grapheme; anything else is measured by the segmenter.
  const plainNext = c1 < 0x0300 || (c1 >= 0x0621 && c1 <= 0x064a) || (c1 >= 0x0671 && c1 <= 0x06d3)
  if ((c0 < 0xd800 || c0 > 0xdfff) && plainNext) {
    first = trimmed[0]
  } else {
    const segments = graphemes()
    first = segments
      ? (segments.segment(trimmed)[Symbol.iterator]().next().value?.segment ?? trimmed)
      : String.fromCodePoint(trimmed.codePointAt(0)!)
  }
  return first.toUpperCase()
}
