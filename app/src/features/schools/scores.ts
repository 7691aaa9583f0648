// Scores and marks of class results: reading a score as typed (ASCII, Arabic-Indic or Persian digits),
// writing one, the editor's cells, and marks pasted from a spreadsheet.
//
// A cell holds a score, a note, or both: "9", "absent", "9 · sick". A mark with a score and a note is
// written into its cell as the score, " · " and the note, and read back as both, so that editing an
// assessment or applying a paste never loses a note that sits beside a score.
import type { ResultMark, SentMark } from '@/platform/api/contract/schools'
import { foldForSearch } from '@/shared/lib/search'

export const RESULTS_MAX_TITLE = 80
export const RESULTS_MAX_NOTE = 60
/** The full-mark field's length. */
export const RESULTS_MAX_FULL = 7
/** A cell holds a score (at most 7 characters), the separator and a note. */
export const RESULTS_MAX_CELL = RESULTS_MAX_NOTE + 10
export const CELL_SEPARATOR = ' · '

const SCORE_RE = /^\d{1,4}(\.\d{1,2})?$/

/** ASCII digits for Arabic-Indic and Persian ones, "." for the Arabic decimal separator. */
function westernNumber(text: string): string {
  return text.replace(/[\u0660-\u0669\u06f0-\u06f9\u066b]/g, (c) => {
    const cp = c.codePointAt(0)!
    if (cp === 0x066b) return '.'
    return String(cp >= 0x06f0 ? cp - 0x06f0 : cp - 0x0660)
  })
}

/** A score (0 to 9999.99), null for no mark ("", "-", "–"), or undefined for a text that is no score. */
export function parseScore(text: string): number | null | undefined {
  const t = westernNumber(text.trim())
  if (t === '' || t === '-' || t === '\u2013') return null
  return SCORE_RE.test(t) ? Number(t) : undefined
}

/** The score rounded to two decimals in its shortest form: 7.5, 10, 8.25. */
export function formatScore(n: number): string {
  return String(Math.round(n * 100) / 100)
}

/** Whether a text is a full mark that marks can be checked against: a number above 0. */
export function validFullMark(text: string): number | null {
  const n = parseScore(text)
  return typeof n === 'number' && n > 0 ? n : null
}

const cutNote = (note: string) => [...note].slice(0, RESULTS_MAX_NOTE).join('')

/**
 * What a cell holds: its score (null for none) and its note (empty for none). A leading score, then
 * "·" or a comma, Arabic comma or ";" followed by a blank, then more text, is a score with a note;
 * any other text that is not a score is a note. The separator must be plain: "9,5" or "3 days late"
 * stay notes rather than turning into a score of 9 or 3 that nobody typed.
 */
export function readCell(text: string): { score: number | null; note: string } {
  const t = text.trim()
  const whole = parseScore(t)
  if (whole !== undefined) return { score: whole, note: '' }
  const m = /^([^\s·,،;]+)(?:\s*·\s*|\s*[,،;]\s+)(.*)$/su.exec(t)
  if (m) {
    const head = parseScore(m[1]!)
    if (head !== undefined && m[2]!.trim() !== '') return { score: head, note: cutNote(m[2]!.trim()) }
  }
  return { score: null, note: cutNote(t) }
}

/** The text of a cell for a mark; reading it back gives the same mark. */
export function cellText(mark: ResultMark | undefined): string {
  if (!mark) return ''
  const note = (mark.note ?? '').trim()
  if (mark.score !== null) return note ? `${formatScore(mark.score)}${CELL_SEPARATOR}${note}` : formatScore(mark.score)
  if (!note) return '-'
  // A note that would read as a score (or start with one) is kept apart from "no mark" by a dash.
  const back = readCell(note)
  return back.score === null && back.note === note ? note : `-${CELL_SEPARATOR}${note}`
}

/**
 * The marks to send, in the order of the cells: empty cells are skipped; a score alone, a note alone
 * (score null), or both; a dash alone is score null without a note.
 */
export function marksFromCells(cells: Readonly<Record<string, string>>): SentMark[] {
  const marks: SentMark[] = []
  for (const [studentId, text] of Object.entries(cells)) {
    if (text.trim() === '') continue
    const { score, note } = readCell(text)
    marks.push(note ? { studentId, score, note } : { studentId, score })
  }
  return marks
}

export interface PastedMarks {
  marks: Record<string, ResultMark>
  unmatched: string[]
  tooHigh: string[]
}

/**
 * Marks pasted as lines of name and score (and more words, kept as the note), separated by tabs,
 * ";" or "،", else by ",". A name matches the one pupil whose folded name equals it, else the one
 * whose folded name begins with it; other lines are unmatched. A score above the full mark is too
 * high. A later line for the same pupil wins.
 */
export function parseMarksPaste(text: string, students: readonly { id: string; displayName: string }[], fullMark: number): PastedMarks {
  const keyed = students.map((s) => ({ id: s.id, key: foldForSearch(s.displayName) }))
  const out: PastedMarks = { marks: {}, unmatched: [], tooHigh: [] }
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    if (line === '') continue
    const parts = (/[\t;\u060c]/.test(raw) ? raw.split(/[\t;\u060c]/) : raw.split(',')).map((p) => p.trim())
    const key = foldForSearch(parts[0] ?? '')
    if (key === '') {
      out.unmatched.push(line)
      continue
    }
    let candidates = keyed.filter((s) => s.key === key)
    if (candidates.length === 0) candidates = keyed.filter((s) => s.key.startsWith(key))
    if (candidates.length !== 1) {
      out.unmatched.push(line)
      continue
    }
    const scoreText = parts[1] ?? ''
    const score = parseScore(scoreText)
    const words = [score === undefined ? scoreText : '', ...parts.slice(2)].filter((w) => w !== '')
    const note = cutNote(words.join(' '))
    if (typeof score === 'number' && score > fullMark) {
      out.tooHigh.push(line)
      continue
    }
    out.marks[candidates[0]!.id] = { score: typeof score === 'number' ? score : null, note }
  }
  return out
}
