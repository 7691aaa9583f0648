// Search folding for the chat list: text and query are folded alike, so that the spellings people
// mix up in Arabic and Sorani Kurdish (hamza forms, keheh and kaf, teh marbuta and heh, ...), marks,
// tatweel, invisible controls, case and spacing never stand between a query and a title.

// Arabic marks, tatweel, zero-width and direction controls, soft hyphen, BOM and the combining
// grapheme joiner.
const DELETED =
  /[\u0610-\u061A\u064B-\u065F\u0670\u06D6-\u06DC\u06DF-\u06E8\u06EA-\u06ED\u0640\u200B-\u200F\u202A-\u202E\u2060-\u2069\u061C\u00AD\uFEFF\u034F]/g

const LETTERS: ReadonlyArray<[to: string, from: string]> = [
  ['\u0627', '\u0623\u0625\u0622\u0671\u0672\u0673'],
  ['\u064A', '\u0649\u06CC\u06CE\u0626\u06D0\u06D2'],
  ['\u0647', '\u0629\u06D5\u06BE\u06C1\u06C0\u06C2'],
  ['\u0648', '\u0624\u06C6\u06C7\u06C8\u06CB'],
  ['\u0643', '\u06A9\u06AF\u0642'],
  ['\u062C', '\u0686'],
  ['\u0628', '\u067E'],
  ['\u0641', '\u06A4'],
  ['\u0632', '\u0698'],
  ['\u0631', '\u0695'],
  ['\u0644', '\u06B5'],
]

const LETTER_MAP = new Map<string, string>()
for (const [to, from] of LETTERS) for (const ch of from) LETTER_MAP.set(ch, to)
const MAPPED = new RegExp(`[${[...LETTER_MAP.keys()].join('')}]`, 'g')

/** The searchable form of a text. */
export function foldForSearch(text: string): string {
  return text
    .normalize('NFKC')
    .replace(DELETED, '')
    .toLowerCase()
    .replace(MAPPED, (ch) => LETTER_MAP.get(ch)!)
    .replace(/\s+/g, ' ')
    .trim()
}

/** Whether the text holds the query once both are folded; an empty query matches everything. */
export function matchesSearch(text: string, query: string): boolean {
  const q = foldForSearch(query)
  return q === '' || foldForSearch(text).includes(q)
}
