// The letter an avatar shows for a name.

const segmenter = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null

/**
 * The first grapheme of the trimmed name in upper case, "?" for an empty name. A whole grapheme, so a
 * name that starts with an emoji, a flag or a letter with combining marks never shows half of it.
 */
export function avatarInitial(name: string | null | undefined): string {
  const trimmed = (name ?? '').trim()
  if (trimmed === '') return '?'
  let first: string
  if (segmenter) {
    first = segmenter.segment(trimmed)[Symbol.iterator]().next().value?.segment ?? trimmed
  } else {
    first = String.fromCodePoint(trimmed.codePointAt(0)!)
  }
  return first.toUpperCase()
}
