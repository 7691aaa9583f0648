// Which rows of a long list to mount: the rows around the visible part, from the rows' heights.

/** Mounted rows `start` (inclusive) to `end` (exclusive). */
export interface Range {
  start: number
  end: number
}

/** The height of rows `a` to `b` (exclusive), from prefix sums of the row heights. */
export function spanOf(offsets: ArrayLike<number>, a: number, b: number): number {
  const n = offsets.length - 1
  return offsets[Math.min(b, n)]! - offsets[Math.min(a, n)]!
}

/** The last index i with offsets[i] <= at (0 when none). */
function indexAt(offsets: ArrayLike<number>, at: number): number {
  let lo = 0
  let hi = offsets.length - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (offsets[mid]! <= at) lo = mid
    else hi = mid - 1
  }
  return lo
}

/**
 * The rows to mount for a view of `size` starting `from` the list's start. `offsets` are the prefix
 * sums of the row heights (offsets[0] = 0, one more entry than rows). A `current` range that still
 * reaches a quarter view beyond both edges of the visible part is kept, so that small scroll steps
 * mount nothing; otherwise the range spans one view before and one view after the visible part.
 */
export function rangeAround(offsets: ArrayLike<number>, from: number, size: number, current?: Range): Range {
  const n = offsets.length - 1
  const total = offsets[n]!
  const view = Math.max(0, size)
  const top = Math.max(0, from)
  if (current && current.start <= current.end && current.end <= n) {
    const needLo = Math.max(0, top - view / 4)
    const needHi = Math.min(total, top + view + view / 4)
    const empty = current.end === current.start
    if (empty === (n === 0) && offsets[current.start]! <= needLo && offsets[current.end]! >= needHi) return current
  }
  if (n === 0) return { start: 0, end: 0 }
  const start = Math.min(indexAt(offsets, Math.max(0, top - view)), n - 1)
  let end = indexAt(offsets, top + 2 * view) + 1
  if (end > n) end = n
  return { start, end: Math.max(end, start + 1) }
}

/** The rows from the list's start that fill a view of `size` (at least one row when there are any). */
export function inView(offsets: ArrayLike<number>, size: number): Range {
  const n = offsets.length - 1
  if (n === 0) return { start: 0, end: 0 }
  return { start: 0, end: Math.min(n, indexAt(offsets, Math.max(0, size)) + 1) }
}
