// The message list: newest row at the bottom, older rows above it, and only the rows near the visible
// part mounted. The scroll box runs bottom up (a reversed column), so the browser scrolls it natively
// and it opens at the newest row; rows are measured by one resize observer, and rows that are not
// mounted are stood in for by two spacers of their known (or estimated) heights.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactElement } from 'react'
import { StyleSheet, View } from 'react-native'
import { inView, rangeAround, spanOf, type Range } from '@/features/chat/list-window'

export interface MessageListProps<R extends { id: string }> {
  /** Newest first. */
  rows: readonly R[]
  renderItem: (info: { item: R }) => ReactElement | null
  testID?: string
}

const PAD = 8
/** Height assumed for a row before it was ever drawn. */
const GUESS = 60

/**
 * Mounting new rows happens once the visible part comes within a quarter of a screen of the mounted
 * part's edge, and then mounts a screen's worth beyond it on either side: a scroll step mounts a few
 * rows, never the whole list.
 */
function MessageListImpl<R extends { id: string }>({ rows, renderItem, testID }: MessageListProps<R>) {
  const box = useRef<HTMLElement | null>(null)
  const heights = useRef(new Map<string, number>())
  const keyOfNode = useRef(new WeakMap<Element, string>())
  const seen = useRef({ sum: 0, count: 0 })
  const [, setMeasured] = useState(0)
  const [view, setView] = useState({ from: 0, size: typeof window === 'undefined' ? 900 : window.innerHeight })

  // Row heights by row index (measured, or the mean of those measured so far) and their prefix sums:
  // offsets[i] is the distance of row i's lower edge from the bottom of the list. Rebuilt when the
  // rows change; a measurement updates the sums from its row on.
  const layout = useMemo(() => {
    const index = new Map<string, number>()
    const sizes = new Float64Array(rows.length)
    const guess = seen.current.count ? seen.current.sum / seen.current.count : GUESS
    for (let i = 0; i < rows.length; i++) {
      const id = rows[i]!.id
      index.set(id, i)
      sizes[i] = heights.current.get(id) ?? guess
    }
    const offsets = new Float64Array(rows.length + 1)
    for (let i = 0; i < rows.length; i++) offsets[i + 1] = offsets[i]! + sizes[i]!
    return { index, sizes, offsets }
  }, [rows])
  const layoutRef = useRef(layout)
  layoutRef.current = layout
  const offsets = layout.offsets

  // The first drawing mounts only the rows in view, so that they are painted sooner; the rows beyond
  // them follow in the next frame.
  const [opened, setOpened] = useState(false)
  useEffect(() => {
    if (opened) return
    if (typeof requestAnimationFrame === 'undefined') return setOpened(true)
    const frame = requestAnimationFrame(() => setOpened(true))
    return () => cancelAnimationFrame(frame)
  }, [opened])
  const [range, setRange] = useState<Range>(() => inView(offsets, view.size))
  // The mounted part follows the visible one; a range that already covers it is kept as it is.
  const wanted = opened ? rangeAround(offsets, view.from, view.size, range) : inView(offsets, view.size)
  if (wanted.start !== range.start || wanted.end !== range.end) setRange(wanted)

  const observer = useMemo(() => {
    if (typeof ResizeObserver === 'undefined') return null
    return new ResizeObserver((entries) => {
      const { index, sizes, offsets } = layoutRef.current
      let from = Infinity
      for (const e of entries) {
        const key = keyOfNode.current.get(e.target)
        if (key === undefined) continue
        const size = e.borderBoxSize?.[0]?.blockSize ?? (e.target as HTMLElement).offsetHeight
        const before = heights.current.get(key)
        if (before === size) continue
        heights.current.set(key, size)
        seen.current.sum += size - (before ?? 0)
        if (before === undefined) seen.current.count++
        const i = index.get(key)
        if (i !== undefined && sizes[i] !== size) {
          sizes[i] = size
          from = Math.min(from, i)
        }
      }
      if (from === Infinity) return
      for (let i = from; i < sizes.length; i++) offsets[i + 1] = offsets[i]! + sizes[i]!
      setMeasured((m) => m + 1)
    })
  }, [])
  useEffect(() => () => observer?.disconnect(), [observer])

  const track = useCallback(
    (key: string, node: Element | null) => {
      if (!node) return
      keyOfNode.current.set(node, key)
      observer?.observe(node)
    },
    [observer],
  )
  const untrack = useCallback((node: Element) => observer?.unobserve(node), [observer])

  // The scroll position, read natively: scrollTop is 0 at the newest row and negative above it.
  useLayoutEffect(() => {
    const node = box.current
    if (!node) return
    const read = () => {
      const from = Math.max(0, -node.scrollTop - PAD)
      const size = node.clientHeight
      // An unchanged view draws nothing again (the first reading usually matches the first guess).
      setView((v) => (v.from === from && v.size === size ? v : { from, size }))
    }
    read()
    node.addEventListener('scroll', read, { passive: true })
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(read)
    resize?.observe(node)
    return () => {
      node.removeEventListener('scroll', read)
      resize?.disconnect()
    }
  }, [])

  // A new newest row (sent, received, or the outbox's) brings the newest end back into view; older
  // rows loaded at the other end leave the view where it is.
  const newest = rows[0]?.id
  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = 0
  }, [newest])

  const below = spanOf(offsets, 0, range.start)
  const above = spanOf(offsets, range.end, rows.length)
  const slots: ReactElement[] = []
  for (let i = range.start; i < range.end && i < rows.length; i++) {
    const row = rows[i]!
    slots.push(<Slot key={row.id} row={row} renderItem={renderItem} track={track} untrack={untrack} />)
  }
  return (
    <View
      testID={testID}
      ref={box as never}
      style={{ flex: 1, flexDirection: 'column-reverse', ...({ overflowY: 'auto', overflowX: 'hidden' } as object) }}
    >
      <View style={{ height: below + PAD, flexShrink: 0 }} />
      {slots}
      <View style={{ height: above + PAD, flexShrink: 0 }} />
    </View>
  )
}

interface SlotProps<R> {
  row: R
  renderItem: (info: { item: R }) => ReactElement | null
  track(key: string, node: Element | null): void
  untrack(node: Element): void
}

/** One mounted row, measured while it is mounted; drawn again only when the row itself changes. */
const Slot = memo(function Slot<R extends { id: string }>({ row, renderItem, track, untrack }: SlotProps<R>) {
  const node = useRef<Element | null>(null)
  useLayoutEffect(() => {
    const n = node.current
    track(row.id, n)
    return () => {
      if (n) untrack(n)
    }
  }, [row.id, track, untrack])
  return (
    <View ref={node as never} style={styles.slot}>
      {renderItem({ item: row })}
    </View>
  )
}) as <R extends { id: string }>(props: SlotProps<R>) => ReactElement

export const MessageList = memo(MessageListImpl) as typeof MessageListImpl

const styles = StyleSheet.create({
  slot: { flexShrink: 0 },
})
