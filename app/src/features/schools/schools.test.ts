import assert from 'node:assert/strict'
import { test } from 'node:test'
import type { Assessment, Exam, ResultMark } from '@/platform/api/contract/schools'
import { attendanceBody, attendanceDay } from './attendance'
import { homeworkCard, resultsCard } from './cards-model'
import { activeExam, classReader, homeworkBody, homeworkDue } from './class-model'
import { applyPaste, canApplyPaste, canSave, editorFor, markedCount, markLine, newEditor, saveRequest } from './results-model'
import { cellText, formatScore, marksFromCells, parseMarksPaste, parseScore, readCell } from './scores'
import { canGoNext, doneLines, initialStep, previousStep, stepNumber } from './setup-model'

test('parseScore', () => {
  const CASES: [string, number | null | undefined][] = [
    ['0', 0],
    ['9', 9],
    [' 9.5 ', 9.5],
    ['٩٫٥', 9.5],
    ['۹.۲۵', 9.25],
    ['١٠٠', 100],
    ['9999.99', 9999.99],
    ['', null],
    ['  ', null],
    ['-', null],
    ['–', null],
    ['10000', undefined],
    ['12.345', undefined],
    ['9,5', undefined],
    ['.5', undefined],
    ['-3', undefined],
    ['absent', undefined],
  ]
  for (const [text, want] of CASES) assert.equal(parseScore(text), want, JSON.stringify(text))
  for (const [n, want] of [
    [9.5, '9.5'],
    [10, '10'],
    [8.333, '8.33'],
    [8.255, '8.26'],
    [0, '0'],
  ] as const)
    assert.equal(formatScore(n), want)
})

test('cells: a score, a note, or both, and the cell of a mark reads back as that mark', () => {
  const CASES: [text: string, want: { score: number | null; note: string }][] = [
    ['9', { score: 9, note: '' }],
    ['abc', { score: null, note: 'abc' }],
    ['-', { score: null, note: '' }],
    ['9 · sick', { score: 9, note: 'sick' }],
    ['9, sick', { score: 9, note: 'sick' }],
    ['٩٫٥ · مريض', { score: 9.5, note: 'مريض' }],
    ['٩، مريض', { score: 9, note: 'مريض' }],
    ['- · 3 days late', { score: null, note: '3 days late' }],
    // Without a plain separator the text is a note, never a score nobody typed.
    ['3 days late', { score: null, note: '3 days late' }],
    ['9,5', { score: null, note: '9,5' }],
    ['10:30', { score: null, note: '10:30' }],
    ['x'.repeat(70), { score: null, note: 'x'.repeat(60) }],
  ]
  for (const [text, want] of CASES) assert.deepEqual(readCell(text), want, text)

  const MARKS: ResultMark[] = [
    { score: 9 },
    { score: 7.5, note: 'late' },
    { score: null, note: 'absent' },
    { score: null, note: '3 days late' },
    { score: null, note: '9' },
    { score: null, note: '9, sick' },
    { score: 8, note: '3 days late' },
    { score: null, note: '' },
    { score: 0, note: '- copied' },
  ]
  for (const mark of MARKS) {
    const back = readCell(cellText(mark))
    assert.deepEqual(back, { score: mark.score, note: mark.note ?? '' }, JSON.stringify(mark))
  }
})

test('marksFromCells sends a note beside a score', () => {
  assert.deepEqual(marksFromCells({ a: '9', b: ' ', c: 'abc', d: '-', e: '9 · sick' }), [
    { studentId: 'a', score: 9 },
    { studentId: 'c', score: null, note: 'abc' },
    { studentId: 'd', score: null },
    { studentId: 'e', score: 9, note: 'sick' },
  ])
})

const ali = { id: 'ali', displayName: 'Ali Hassan' }
const alia = { id: 'alia', displayName: 'Alia Karim' }
const sara = { id: 'sara', displayName: 'سارة أحمد' }

test('parseMarksPaste', () => {
  const CASES: [
    name: string,
    text: string,
    pupils: { id: string; displayName: string }[],
    full: number,
    want: ReturnType<typeof parseMarksPaste>,
  ][] = [
    ['prefix of two pupils', 'Ali;9', [ali, alia], 10, { marks: {}, unmatched: ['Ali;9'], tooHigh: [] }],
    ['prefix of one pupil', 'Ali;9', [ali], 10, { marks: { ali: { score: 9, note: '' } }, unmatched: [], tooHigh: [] }],
    [
      'exact name beats prefix',
      'ali hassan\t8',
      [ali, { id: 'x', displayName: 'Ali Hassani' }],
      10,
      { marks: { ali: { score: 8, note: '' } }, unmatched: [], tooHigh: [] },
    ],
    [
      'words become the note',
      'Alia,absent,sick',
      [ali, alia],
      10,
      { marks: { alia: { score: null, note: 'absent sick' } }, unmatched: [], tooHigh: [] },
    ],
    ['score and note', 'Alia,9,sick', [ali, alia], 10, { marks: { alia: { score: 9, note: 'sick' } }, unmatched: [], tooHigh: [] }],
    ['above the full mark', 'Ali,11', [ali], 10, { marks: {}, unmatched: [], tooHigh: ['Ali,11'] }],
    [
      'Arabic comma, folded letters, Eastern digits',
      'ساره احمد، ٩٫٥\r\n\r\n',
      [sara],
      10,
      { marks: { sara: { score: 9.5, note: '' } }, unmatched: [], tooHigh: [] },
    ],
    ['empty name', ' ,9', [ali], 10, { marks: {}, unmatched: [',9'], tooHigh: [] }],
    ['later line wins', 'Ali,5\nAli,6', [ali], 10, { marks: { ali: { score: 6, note: '' } }, unmatched: [], tooHigh: [] }],
    ['no score', 'Ali', [ali], 10, { marks: { ali: { score: null, note: '' } }, unmatched: [], tooHigh: [] }],
  ]
  for (const [name, text, pupils, full, want] of CASES) assert.deepEqual(parseMarksPaste(text, pupils, full), want, name)
})

test('results editor: paste keeps notes, needs a full mark above 0, and Save sends score and note', () => {
  const pupils = [ali, alia, { id: 'zed', displayName: 'Zed' }]
  let e = { ...newEditor(), title: ' Quiz 1 ', max: '10', paste: 'Ali Hassan\t9\nAlia;9;sick\nZed,11\nNobody,3' }
  assert.equal(canApplyPaste(e), true)
  for (const max of ['', '-', '0', 'abc']) {
    assert.equal(canApplyPaste({ ...e, max }), false, `paste with full mark ${JSON.stringify(max)}`)
    assert.equal(canSave({ ...e, max }), false, `save with full mark ${JSON.stringify(max)}`)
    assert.deepEqual(applyPaste({ ...e, max }, pupils), { ...e, max }, `nothing applied with full mark ${JSON.stringify(max)}`)
  }
  e = applyPaste(e, pupils)
  assert.deepEqual(e.report, { n: 2, u: 1, h: 1 })
  assert.equal(e.paste, 'Nobody,3\nZed,11')
  assert.deepEqual(e.cells, { ali: '9', alia: '9 · sick' })
  assert.deepEqual(saveRequest(e), {
    ok: true,
    method: 'POST',
    body: {
      title: 'Quiz 1',
      maxScore: 10,
      marks: [
        { studentId: 'ali', score: 9 },
        { studentId: 'alia', score: 9, note: 'sick' },
      ],
    },
  })
  assert.deepEqual(saveRequest({ ...e, cells: { ...e.cells, zed: '11' } }), { ok: false, reason: 'too_high' })
  assert.deepEqual(saveRequest({ ...e, title: '  ' }), { ok: false, reason: 'not_ready' })

  // Editing an assessment keeps the notes of its marks.
  const held: Assessment = {
    id: 'a1',
    title: 'Quiz',
    maxScore: 10,
    createdAt: '2026-01-01T00:00:00Z',
    marks: { ali: { score: 7, note: 'late' }, alia: { score: null, note: 'absent' } },
  }
  const edit = editorFor(held)
  assert.equal(edit.max, '10')
  const sent = saveRequest(edit)
  assert.ok(sent.ok)
  assert.equal(sent.method, 'PUT')
  assert.deepEqual(sent.body.marks, [
    { studentId: 'ali', score: 7, note: 'late' },
    { studentId: 'alia', score: null, note: 'absent' },
  ])
  assert.equal(markedCount(held), 1)
  assert.deepEqual(markLine(held.marks.ali, 10), { kind: 'score', score: '7', max: '10', note: 'late' })
  assert.deepEqual(markLine(undefined, 10), { kind: 'none' })
})

test("attendance day is Iraq's date, three hours ahead of UTC", () => {
  const CASES: [utc: string, day: string][] = [
    ['2026-03-04T20:59:59Z', '2026-03-04'],
    ['2026-03-04T21:00:00Z', '2026-03-05'],
    ['2026-03-04T23:30:00Z', '2026-03-05'],
    ['2026-03-05T02:59:00Z', '2026-03-05'],
    ['2026-03-05T03:00:00Z', '2026-03-05'],
    ['2026-12-31T21:00:00Z', '2027-01-01'],
    ['2028-02-28T22:00:00Z', '2028-02-29'],
  ]
  for (const [utc, day] of CASES) assert.equal(attendanceDay(Date.parse(utc)), day, utc)
  assert.deepEqual(attendanceBody('2026-03-05', [{ id: 'a' }, { id: 'b' }, { id: 'c' }], { c: 'late', a: 'absent', b: null }), {
    day: '2026-03-05',
    marks: [
      { studentId: 'a', status: 'absent' },
      { studentId: 'c', status: 'late' },
    ],
  })
})

test('class screen: roles, the exam box, homework', () => {
  assert.deepEqual(classReader({ myRole: 'teacher' }), { staff: true, pupil: false, parent: false })
  assert.deepEqual(classReader({ myRole: 'admin' }), { staff: true, pupil: false, parent: false })
  assert.deepEqual(classReader({ myRole: 'student' }), { staff: false, pupil: true, parent: false })
  const exam = (e: Partial<Exam>): Exam => ({
    id: 'e',
    active: true,
    classId: null,
    mode: 'read_only',
    startsAt: '',
    endsAt: '2026-01-01T10:00:00Z',
    ...e,
  })
  assert.equal(activeExam([exam({ active: false })], 'c1'), null)
  assert.equal(activeExam([exam({ classId: 'c2' })], 'c1'), null)
  assert.equal(activeExam([exam({ classId: undefined, mode: 'no_files' })], 'c1')?.key, 'examNoFilesActive')
  assert.equal(activeExam([exam({ classId: 'c2', id: 'x' }), exam({ classId: 'c1', id: 'y' })], 'c1')?.exam.id, 'y')

  const now = Date.parse('2026-03-05T09:00:00Z')
  assert.equal(homeworkDue({ dueAt: '2026-03-04T09:00:00Z' }, now, 'en').overdue, true)
  assert.equal(homeworkDue({ dueAt: '2026-03-06T09:00:00Z' }, now, 'en').overdue, false)
  assert.deepEqual(homeworkBody({ title: ' Read ', details: '', days: 3 }, now), { title: ' Read ', dueAt: '2026-03-08T09:00:00.000Z' })
  assert.equal(homeworkBody({ title: 'Read', details: 'p. 4', days: 1 }, now).details, 'p. 4')
})

test('school set-up: where it opens and how it moves', () => {
  const CASES: [org: string | null, step: unknown, want: string][] = [
    [null, 'teachers', 'school'],
    [null, undefined, 'school'],
    ['o1', undefined, 'classes'],
    ['o1', 'bogus', 'classes'],
    ['o1', 'parents', 'parents'],
    ['o1', 'school', 'school'],
  ]
  for (const [org, step, want] of CASES) assert.equal(initialStep(org, step), want, `${org}/${String(step)}`)
  assert.equal(stepNumber('done'), 6)
  assert.equal(previousStep('classes'), null)
  assert.equal(previousStep('teachers'), 'classes')
  assert.equal(canGoNext('classes', 0), false)
  assert.equal(canGoNext('teachers', 0), true)
  assert.deepEqual(
    doneLines({ classes: 2, teachers: 0, students: 3, parents: 1, studentsWithoutParent: 2 }).map((l) => l.good),
    [true, false, true, true, false],
  )
})

test('homework and results cards read their meta', () => {
  assert.deepEqual(homeworkCard({ kind: 'homework', meta: { title: 'Read', dueAt: '2026-03-05T09:00:00Z' } }, 'en'), {
    title: 'Read',
    due: 'Thu 5 Mar',
  })
  assert.equal(homeworkCard({ kind: 'homework', meta: null }, 'en'), null)
  assert.deepEqual(resultsCard({ kind: 'results', meta: { title: 'Quiz', orgId: 'o', classId: 'c' } }), {
    title: 'Quiz',
    classOf: { orgId: 'o', classId: 'c' },
  })
  assert.deepEqual(resultsCard({ kind: 'results', meta: { title: 'Quiz', orgId: 3 } }), { title: 'Quiz', classOf: null })
})
