// One small store for every slice of state kept outside React: an immutable snapshot, replaced as a
// whole on each change, and the listeners told of it. React reads a slice through `useSlice` with a
// selector, over `useSyncExternalStore`, so a component draws again only when what it selects changes.
import { useCallback, useRef, useSyncExternalStore } from 'react'

export type Change<T> = Partial<T> | ((current: T) => Partial<T>)

export class Slice<T extends object> {
  private snapshot: T
  private readonly listeners = new Set<() => void>()

  constructor(initial: T) {
    this.snapshot = initial
  }

  readonly getSnapshot = (): T => this.snapshot

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => {
      this.listeners.delete(listener)
    }
  }

  /**
   * Applies a change: a patch, or a function of the latest snapshot that answers one (so changes
   * made one after another never overwrite each other). A patch that changes no member tells nobody.
   */
  set(change: Change<T>): void {
    const patch = typeof change === 'function' ? change(this.snapshot) : change
    let changed = false
    for (const key of Object.keys(patch) as (keyof T)[]) {
      if (!Object.is(patch[key], this.snapshot[key])) {
        changed = true
        break
      }
    }
    if (!changed) return
    this.snapshot = { ...this.snapshot, ...patch }
    this.notify()
  }

  /** Puts `next` in place of the whole snapshot (a state of another kind drops the members of the old one). */
  replace(next: T): void {
    if (next === this.snapshot) return
    this.snapshot = next
    this.notify()
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener()
  }
}

/** Equal when both hold the same members with the same values (one level deep). */
export function shallowEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false
  const ka = Object.keys(a)
  if (ka.length !== Object.keys(b).length) return false
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && Object.is((a as never)[k], (b as never)[k]))
}

/**
 * What `select` picks of the slice; the component draws again only when that changes (`equal`, by
 * identity unless given). A selection equal to the previous one keeps the previous value, so a
 * selector may build a small object and compare it with `shallowEqual`.
 */
export function useSlice<T extends object, R>(slice: Slice<T>, select: (snapshot: T) => R, equal: (a: R, b: R) => boolean = Object.is): R {
  const last = useRef<{ snapshot: T; select: (snapshot: T) => R; value: R } | null>(null)
  const read = useCallback(() => {
    const snapshot = slice.getSnapshot()
    const memo = last.current
    if (memo && memo.snapshot === snapshot && memo.select === select) return memo.value
    const value = select(snapshot)
    const kept = memo && equal(memo.value, value) ? memo.value : value
    last.current = { snapshot, select, value: kept }
    return kept
  }, [slice, select, equal])
  return useSyncExternalStore(slice.subscribe, read, read)
}
