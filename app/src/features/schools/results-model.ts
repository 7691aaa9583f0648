// The results section's model: who reads what, the cards' lines, and the editor (title, full mark,
// one cell per pupil, pasted marks) with what Save and paste-apply need and send.
import type { Assessment, ClassResults, ResultMark, ResultsBody } from '@/platform/api/contract/schools'
import { fmtDate } from '@/shared/lib/formats'
import { cellText, formatScore, marksFromCells, parseMarksPaste, RESULTS_MAX_TITLE, validFullMark } from './scores'

export interface ResultsReader {
  /** Teachers and managers: they edit, and see every pupil. */
  staff: boolean
  /** A pupil's own view: no names, larger marks. */
  hideNames: boolean
}

export function resultsReader(view: ClassResults['view']): ResultsReader {
  return { staff: view === 'staff', hideNames: view === 'student' }
}

/** The marks of an assessment that have a score. */
export function markedCount(a: Assessment): number {
  return Object.values(a.marks ?? {}).filter((m) => typeof m?.score === 'number').length
}

/** The date of a card: the day it was held, else the day it was made, numeric, Latin digits. */
export function assessmentDate(a: Assessment, lang: string): string {
  return fmtDate(lang, a.heldOn || a.createdAt, { day: 'numeric', month: 'numeric', year: 'numeric' }, 'latinDigits')
}

/** What a mark shows. */
export type MarkLine =
  { kind: 'none' } | { kind: 'note'; note: string | null } | { kind: 'score'; score: string; max: string; note: string | null }

export function markLine(mark: ResultMark | undefined, maxScore: number): MarkLine {
  if (!mark) return { kind: 'none' }
  const note = mark.note?.trim() ? mark.note : null
  if (mark.score === null || typeof mark.score !== 'number') return { kind: 'note', note }
  return { kind: 'score', score: formatScore(mark.score), max: formatScore(maxScore), note }
}

export interface ResultsEditor {
  /** The assessment edited, or null for a new one. */
  id: string | null
  title: string
  /** The full mark as typed. */
  max: string
  /** Pupil id → the cell's text. */
  cells: Record<string, string>
  paste: string
  /** The report of the last paste applied. */
  report: { n: number; u: number; h: number } | null
}

export function newEditor(): ResultsEditor {
  return { id: null, title: '', max: '100', cells: {}, paste: '', report: null }
}

export function editorFor(a: Assessment): ResultsEditor {
  const cells: Record<string, string> = {}
  for (const [id, mark] of Object.entries(a.marks ?? {})) cells[id] = cellText(mark)
  return { id: a.id, title: a.title, max: formatScore(a.maxScore), cells, paste: '', report: null }
}

/** Save needs a title and a full mark that is a number above 0. */
export function canSave(e: ResultsEditor): boolean {
  return e.title.trim() !== '' && validFullMark(e.max) !== null
}

/** Paste-apply needs something pasted and, as Save, a full mark that is a number above 0. */
export function canApplyPaste(e: ResultsEditor): boolean {
  return e.paste.trim() !== '' && validFullMark(e.max) !== null
}

/**
 * Writes the pasted marks into their cells; the paste field keeps only the lines that were not
 * used (unmatched, then too high), and the report counts them.
 */
export function applyPaste(e: ResultsEditor, students: readonly { id: string; displayName: string }[]): ResultsEditor {
  const full = validFullMark(e.max)
  if (full === null || e.paste.trim() === '') return e
  const { marks, unmatched, tooHigh } = parseMarksPaste(e.paste, students, full)
  const cells = { ...e.cells }
  for (const [id, mark] of Object.entries(marks)) cells[id] = cellText(mark)
  return {
    ...e,
    cells,
    paste: [...unmatched, ...tooHigh].join('\n'),
    report: { n: Object.keys(marks).length, u: unmatched.length, h: tooHigh.length },
  }
}

export type SaveRequest = { ok: true; method: 'POST' | 'PUT'; body: ResultsBody } | { ok: false; reason: 'not_ready' | 'too_high' }

/** What Save sends, or why nothing is sent (a score above the full mark shows `resultsTooHigh`). */
export function saveRequest(e: ResultsEditor): SaveRequest {
  const max = validFullMark(e.max)
  if (max === null || e.title.trim() === '') return { ok: false, reason: 'not_ready' }
  const marks = marksFromCells(e.cells)
  if (marks.some((m) => typeof m.score === 'number' && m.score > max)) return { ok: false, reason: 'too_high' }
  return {
    ok: true,
    method: e.id === null ? 'POST' : 'PUT',
    body: { title: [...e.title.trim()].slice(0, RESULTS_MAX_TITLE).join(''), maxScore: max, marks },
  }
}
