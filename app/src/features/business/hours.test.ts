import assert from 'node:assert/strict'
import { test } from 'node:test'
import { draftFromHours, hoursFromDraft, hoursLines, isOpenAt, validRange, type HoursRange } from './hours'

const r = (day: number, open: string, close: string): HoursRange => ({ day, open, close })

test('isOpenAt reads the hours in Iraq time', () => {
  // 2030-01-06 is a Sunday (day 0).
  const sunday9to5 = [r(0, '09:00', '17:00')]
  const lateSaturday = [r(6, '18:00', '24:00'), r(0, '00:00', '02:00')]
  const CASES: [string, HoursRange[], string, boolean | null][] = [
    ['no ranges', [], '2030-01-06T06:00:00Z', null],
    ['opening minute', sunday9to5, '2030-01-06T06:00:00Z', true],
    ['a minute before opening', sunday9to5, '2030-01-06T05:59:00Z', false],
    ['closing minute is closed', sunday9to5, '2030-01-06T14:00:00Z', false],
    ['last open minute', sunday9to5, '2030-01-06T13:59:00Z', true],
    ['same hour on Monday', sunday9to5, '2030-01-07T06:00:00Z', false],
    ['UTC Saturday evening is Iraq Sunday', sunday9to5, '2030-01-05T21:00:00Z', false],
    ['24:00 holds 23:59', lateSaturday, '2030-01-05T20:59:00Z', true],
    ["midnight belongs to the next day's range", lateSaturday, '2030-01-05T21:00:00Z', true],
    ["past the next day's range", lateSaturday, '2030-01-05T23:00:00Z', false],
    ['Saturday before opening', lateSaturday, '2030-01-05T14:59:00Z', false],
    ['a broken range never holds', [r(0, '9:00', '17:00')], '2030-01-06T07:00:00Z', false],
  ]
  for (const [name, hours, at, want] of CASES) assert.equal(isOpenAt(hours, new Date(at)), want, name)
})

test('validRange', () => {
  const CASES: [string, HoursRange, boolean][] = [
    ['whole day', r(0, '00:00', '24:00'), true],
    ['ordinary', r(6, '09:30', '17:00'), true],
    ['opens at 24:00', r(1, '24:00', '24:00'), false],
    ['closes when it opens', r(1, '09:00', '09:00'), false],
    ['closes before it opens', r(1, '18:00', '09:00'), false],
    ['one hour digit', r(1, '9:00', '17:00'), false],
    ['hour 24 with minutes', r(1, '09:00', '24:30'), false],
    ['day 7', r(7, '09:00', '17:00'), false],
    ['day -1', r(-1, '09:00', '17:00'), false],
    ['fractional day', r(1.5, '09:00', '17:00'), false],
  ]
  for (const [name, range, want] of CASES) assert.equal(validRange(range), want, name)
})

test('hours drafts: edited rows, carried-over ranges and digits', () => {
  const stored = [r(1, '09:00', '12:00'), r(1, '16:00', '20:00'), r(3, '10:00', '14:00'), r(0, '08:00', '10:00')]
  const draft = draftFromHours(stored)
  assert.deepEqual(draft[1], { open: '09:00', close: '12:00' })
  assert.deepEqual(draft[2], { open: '', close: '' })
  assert.equal(draft.length, 7)

  // Unchanged, the stored hours come back (in day order).
  assert.deepEqual(hoursFromDraft(draft, stored), [
    r(0, '08:00', '10:00'),
    r(1, '09:00', '12:00'),
    r(1, '16:00', '20:00'),
    r(3, '10:00', '14:00'),
  ])

  // Monday's first range edited in Arabic-Indic digits: the second Monday range stays.
  const edited = draft.map((d, day) => (day === 1 ? { open: ' ٩:٣٠ ', close: '۱۲:۰۰' } : d))
  assert.deepEqual(
    hoursFromDraft(edited, stored).filter((x) => x.day === 1),
    [r(1, '09:30', '12:00'), r(1, '16:00', '20:00')],
  )

  // Monday cleared: both Monday ranges go; blanks count as cleared.
  const cleared = draft.map((d, day) => (day === 1 ? { open: '  ', close: '' } : d))
  assert.deepEqual(
    hoursFromDraft(cleared, stored).filter((x) => x.day === 1),
    [],
  )

  // A half-typed row is sent as typed, for the server to refuse.
  const half = draftFromHours([]).map((d, day) => (day === 2 ? { open: '10:00', close: '' } : d))
  assert.deepEqual(hoursFromDraft(half), [r(2, '10:00', '')])
})

test('hoursLines lists the days with ranges', () => {
  assert.deepEqual(hoursLines([r(5, '16:00', '22:00'), r(0, '09:00', '13:00'), r(0, '17:00', '24:00')]), [
    { day: 0, text: '09:00\u201313:00 · 17:00\u201324:00' },
    { day: 5, text: '16:00\u201322:00' },
  ])
  assert.deepEqual(hoursLines([]), [])
})
