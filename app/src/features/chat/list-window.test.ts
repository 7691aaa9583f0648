// Which rows the conversation list mounts for a scroll position.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { inView, rangeAround, spanOf, type Range } from './list-window'

/** Prefix sums of row heights. */
const sums = (heights: readonly number[]) => {
  const out = [0]
  for (const h of heights) out.push(out[out.length - 1]! + h)
  return out
}
const uniform = sums(Array(100).fill(50)) // 100 rows of 50 px: 5,000 px

test('a range spans a view before and after the visible part, clamped to the list', () => {
  const cases: [string, number[], number, number, Range][] = [
    ['at the newest row', uniform, 0, 500, { start: 0, end: 21 }],
    ['in the middle', uniform, 2000, 500, { start: 30, end: 61 }],
    ['at the oldest row', uniform, 4500, 500, { start: 80, end: 100 }],
    ['past the end (overscroll)', uniform, 9000, 500, { start: 99, end: 100 }],
    ['a list shorter than the view', sums([40, 0, 30]), 0, 500, { start: 0, end: 3 }],
    ['no rows', [0], 0, 500, { start: 0, end: 0 }],
  ]
  for (const [name, offsets, from, size, want] of cases) assert.deepEqual(rangeAround(offsets, from, size), want, name)
})

test('a range that still reaches a quarter view past the visible part is kept; otherwise it moves', () => {
  const current = rangeAround(uniform, 2000, 500)
  assert.equal(rangeAround(uniform, 2100, 500, current), current, 'a small step mounts nothing')
  assert.equal(rangeAround(uniform, 1700, 500, current), current)
  assert.deepEqual(rangeAround(uniform, 2500, 500, current), { start: 40, end: 71 }, 'too close to the older edge')
  assert.deepEqual(rangeAround(uniform, 1600, 500, current), { start: 22, end: 53 }, 'too close to the newer edge')
  // Rows gone (another chat): a range beyond the list is never kept.
  assert.deepEqual(rangeAround(sums([50, 50]), 0, 500, current), { start: 0, end: 2 })
  assert.deepEqual(rangeAround([0], 0, 500, { start: 0, end: 0 }), { start: 0, end: 0 })
  assert.deepEqual(rangeAround(sums([50]), 0, 500, { start: 0, end: 0 }), { start: 0, end: 1 }, 'a first row is mounted')
})

test('whatever the heights and the steps, the mounted rows cover the visible part', () => {
  let seed = 7
  const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31
  // Rows of 0 px (imported rows drawn as nothing) to 300 px, scrolled back and forth in random steps.
  const heights = Array.from({ length: 2000 }, () => (next() < 0.05 ? 0 : Math.round(20 + next() * 280)))
  const offsets = sums(heights)
  const total = offsets[offsets.length - 1]!
  let range: Range | undefined
  let from = 0
  for (let i = 0; i < 5000; i++) {
    from = Math.min(total, Math.max(0, from + (next() - 0.45) * 3000))
    const size = 300 + Math.round(next() * 700)
    range = rangeAround(offsets, from, size, range)
    assert.ok(range.start < range.end && range.end <= heights.length, `step ${i}: ${JSON.stringify(range)}`)
    assert.ok(offsets[range.start]! <= from, `step ${i}: rows below the view are missing`)
    assert.ok(offsets[range.end]! >= Math.min(total, from + size), `step ${i}: rows above the view are missing`)
  }
})

test('the first drawing fills the view from the newest row; spans sum the heights between two rows', () => {
  assert.deepEqual(inView(uniform, 500), { start: 0, end: 11 })
  assert.deepEqual(inView(uniform, 0), { start: 0, end: 1 })
  assert.deepEqual(inView(sums([10, 10]), 500), { start: 0, end: 2 })
  assert.deepEqual(inView([0], 500), { start: 0, end: 0 })
  assert.equal(spanOf(uniform, 10, 20), 500)
  assert.equal(spanOf(uniform, 90, 200), 500, 'clamped to the list')
})
