// Search folding for the chat list: text and query are folded alike, so that the spellings people
// mix up in Arabic and Sorani Kurdish (hamza forms, keheh and kaf, teh marbuta and heh, ...), marks,
// tatweel, invisible controls, case and spacing never stand between a query and a title.
//
// Steps: NFKC normalisation; deletion of Arabic marks, tatweel, zero-width and direction controls,
// soft hyphen, BOM and the combining grapheme joiner; lower case; letter replacements; every run of
// white space to one space; trim. Deletion, replacement and spacing are done in one pass after lower
// casing, which gives the same result: lower casing neither makes nor changes any of those characters.

// Arabic marks, tatweel, zero-width and direction controls, soft hyphen, BOM and the combining
// grapheme joiner.
const DELETED_RANGES: ReadonlyArray<[number, number]> = [
  [0x0610, 0x061a],
  [0x064b, 0x065f],
  [0x0670, 0x0670],
  [0x06d6, 0x06dc],
  [0x06df, 0x06e8],
  [0x06ea, 0x06ed],
  [0x0640, 0x0640],
  [0x200b, 0x200f],
  [0x202a, 0x202e],
  [0x2060, 0x2069],
  [0x061c, 0x061c],
  [0x00ad, 0x00ad],
  [0xfeff, 0xfeff],
  [0x034f, 0x034f],
]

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

// What each code unit below TABLE_END becomes: DELETE, SPACE, KEEP, or a replacement code unit.
const TABLE_END = 0x2070
const KEEP = 0
const DELETE = 1
const SPACE = 2
const TABLE = new Uint16Array(TABLE_END)
for (const [from, to] of DELETED_RANGES) for (let c = from; c <= to && c < TABLE_END; c++) TABLE[c] = DELETE
for (const [to, from] of LETTERS) for (const ch of from) TABLE[ch.charCodeAt(0)] = to.charCodeAt(0)
for (let c = 0; c < TABLE_END; c++) if (TABLE[c] === KEEP && /\s/.test(String.fromCharCode(c))) TABLE[c] = SPACE

function classify(c: number): number {
  if (c < TABLE_END) return TABLE[c]!
  if (c === 0xfeff) return DELETE
  if (c === 0x3000) return SPACE
  return KEEP
}

/** The searchable form of a text. */
export function foldForSearch(text: string): string {
  const s = text.normalize('NFKC').toLowerCase()
  let out = ''
  let runStart = 0 // start of the stretch of kept code units not yet copied
  let pendingSpace = false
  for (let i = 0; i < s.length; i++) {
    const kind = classify(s.charCodeAt(i))
    if (kind === KEEP) {
      if (pendingSpace) {
        if (out.length > 0) out += ' '
        pendingSpace = false
        runStart = i
      }
      continue
    }
    out += s.slice(runStart, i)
    runStart = i + 1
    if (kind === SPACE) pendingSpace = true
    else if (kind !== DELETE) {
      if (pendingSpace) {
        if (out.length > 0) out += ' '
        pendingSpace = false
      }
      out += String.fromCharCode(kind)
    }
  }
  if (!pendingSpace) out += s.slice(runStart)
  return out
}
