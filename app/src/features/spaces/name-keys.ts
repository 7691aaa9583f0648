// Name keys: the form of a space's or channel's name under which look-alike spellings meet, and how
// close two keys are. Marks, invisible characters, case, spacing and punctuation are gone from a key;
// Eastern digits are ASCII; letters of other scripts that look like Latin ones, and "rn" and "vv",
// are the Latin letter they imitate. The server refuses a name too close to a verified one with
// "name_reserved"; the page uses these to tell ahead of time.
import { foldForSearch } from '@/shared/lib/search'

/** The lengths (in code points of the key) from which each kind of closeness counts. */
export const NAME_RULES = {
  /** Keys shorter than this are never compared. */
  minKey: 3,
  /** Equal keys from this length are the same name; shorter equal keys are only near. */
  reserveFrom: 6,
  /** From this length a key one edit away is near. */
  nearFrom: 4,
  /** From this length two edits still count as near. */
  twoEditsFrom: 9,
  /** From this length a name that holds the key contains it. */
  containsFrom: 5,
  /** A name at least this long that is held by the key is part of it … */
  partOfFrom: 6,
  /** … when it is at least this share of the key's length. */
  partOfShare: 0.6,
} as const

export type NameCloseness = 'same' | 'near' | 'contains'

const INVISIBLE: ReadonlyArray<[number, number]> = [
  [0x00ad, 0x00ad],
  [0x034f, 0x034f],
  [0x061c, 0x061c],
  [0x115f, 0x1160],
  [0x17b4, 0x17b5],
  [0x180b, 0x180f],
  [0x200b, 0x200f],
  [0x202a, 0x202e],
  [0x2060, 0x206f],
  [0x3164, 0x3164],
  [0xfe00, 0xfe0f],
  [0xfeff, 0xfeff],
  [0xffa0, 0xffa0],
  [0xfff0, 0xfff8],
  [0x1bca0, 0x1bca3],
  [0x1d173, 0x1d17a],
  [0xe0000, 0xe0fff],
]

/** Characters that pass for a Latin letter or digit, and the letter they pass for. */
const LOOK_ALIKES: Readonly<Record<string, string>> = {
  i: 'l',
  '1': 'l',
  '|': 'l',
  '0': 'o',
  ı: 'l',
  // Cyrillic
  а: 'a',
  в: 'b',
  е: 'e',
  ё: 'e',
  к: 'k',
  м: 'm',
  н: 'h',
  о: 'o',
  р: 'p',
  с: 'c',
  т: 't',
  у: 'y',
  х: 'x',
  ѕ: 's',
  і: 'l',
  ј: 'j',
  һ: 'h',
  ӏ: 'l',
  ԁ: 'd',
  // Greek
  α: 'a',
  β: 'b',
  ε: 'e',
  η: 'n',
  ι: 'l',
  κ: 'k',
  ν: 'v',
  ο: 'o',
  ρ: 'p',
  τ: 't',
  υ: 'u',
  χ: 'x',
  // Latin script g
  ɡ: 'g',
}

function invisible(cp: number): boolean {
  for (const [from, to] of INVISIBLE) if (cp >= from && cp <= to) return true
  return false
}

/** Arabic-Indic (U+0660…) and Extended Arabic-Indic (U+06F0…) digits as ASCII digits. */
export function asciiDigits(text: string): string {
  return text.replace(/[\u0660-\u0669\u06f0-\u06f9]/g, (d) => {
    const cp = d.codePointAt(0)!
    return String(cp >= 0x06f0 ? cp - 0x06f0 : cp - 0x0660)
  })
}

/** The key of a name; see the file's head. */
export function nameKey(name: string): string {
  const bare = name.normalize('NFKD').replace(/\p{M}/gu, '').normalize('NFKC')
  let visible = ''
  for (const ch of bare) if (!invisible(ch.codePointAt(0)!)) visible += ch
  let mapped = ''
  for (const ch of asciiDigits(foldForSearch(visible))) mapped += LOOK_ALIKES[ch] ?? ch
  return mapped
    .replace(/[^\p{L}\p{N}]+/gu, '')
    .replaceAll('rn', 'm')
    .replaceAll('vv', 'w')
}

/**
 * The optimal-string-alignment distance between two texts over code points: insertions, deletions,
 * substitutions and swaps of two neighbours cost 1 each. With `max`, any distance above it answers
 * `max` + 1 as soon as that is certain.
 */
export function editDistance(a: string, b: string, max = Infinity): number {
  const s = [...a]
  const t = [...b]
  if (Math.abs(s.length - t.length) > max) return max + 1
  let before: number[] = []
  let prev = Array.from({ length: t.length + 1 }, (_, j) => j)
  for (let i = 1; i <= s.length; i++) {
    const row = [i]
    let least = i
    for (let j = 1; j <= t.length; j++) {
      const cost = s[i - 1] === t[j - 1] ? 0 : 1
      let d = Math.min(prev[j]! + 1, row[j - 1]! + 1, prev[j - 1]! + cost)
      if (i > 1 && j > 1 && s[i - 1] === t[j - 2] && s[i - 2] === t[j - 1]) d = Math.min(d, before[j - 2]! + 1)
      row.push(d)
      if (d < least) least = d
    }
    if (least > max) return max + 1
    before = prev
    prev = row
  }
  const d = prev[t.length]!
  return d > max ? max + 1 : d
}

/**
 * How close the key `a` (a new name) is to the key `b` (a protected one): "same", "near",
 * "contains" (one holds the other), or null.
 */
export function compareNameKeys(a: string, b: string): NameCloseness | null {
  const n = [...b].length
  const m = [...a].length
  const R = NAME_RULES
  if (n < R.minKey || m === 0) return null
  if (a === b) return n >= R.reserveFrom ? 'same' : 'near'
  if (n >= R.nearFrom) {
    const allowed = n >= R.twoEditsFrom ? 2 : 1
    if (editDistance(a, b, allowed) <= allowed) return 'near'
  }
  if (n >= R.containsFrom && a.includes(b)) return 'contains'
  if (m >= R.partOfFrom && m >= R.partOfShare * n && b.includes(a)) return 'contains'
  return null
}
