// The one way screens read a server resource: `useResource` runs a resource's read when the component
// mounts and again whenever its inputs change, keeps what it had while a read runs and when a read
// fails (the failure is only flagged), and drops every answer that arrives for an earlier read or
// after the component went away. Rules beyond these (timers, one request shared by many screens, a
// cache that outlives the screen) belong to the resource's own store, not to this hook.
import { useCallback, useEffect, useRef, useState, type DependencyList } from 'react'

export interface ResourceState<T> {
  /** The last answer, or the initial value until one arrived. */
  data: T
  /** Whether an answer arrived for the current inputs (or before them). */
  loaded: boolean
  /** Whether the last read failed; `data` is then what it was before. */
  failed: boolean
  /** Reads again; the promise settles once the answer (or failure) is in. */
  reload(): Promise<void>
  /** Replaces the data in hand (after a change the server accepted); a running read is dropped. */
  set(data: T): void
}

/**
 * Reads `load()` now and whenever `deps` change. `load` null reads nothing (the data stays as it is).
 * The latest `load` is used by `reload`, so it may close over the current inputs.
 */
export function useResource<T>(load: (() => Promise<T>) | null, deps: DependencyList, initial: T): ResourceState<T> {
  const [state, setState] = useState<{ data: T; loaded: boolean; failed: boolean }>({ data: initial, loaded: false, failed: false })
  const latest = useRef(load)
  latest.current = load
  // Each read gets a number; only the answer to the newest one is taken, and none after unmount.
  const generation = useRef(0)
  useEffect(
    () => () => {
      generation.current++
    },
    [],
  )

  const read = useCallback((): Promise<void> => {
    const run = latest.current
    if (!run) return Promise.resolve()
    const mine = ++generation.current
    return run().then(
      (data) => {
        if (mine === generation.current) setState({ data, loaded: true, failed: false })
      },
      () => {
        if (mine === generation.current) setState((s) => ({ ...s, failed: true }))
      },
    )
  }, [])

  useEffect(() => {
    void read()
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the inputs are the caller's `deps`
  }, deps)

  const set = useCallback((data: T) => {
    generation.current++
    setState({ data, loaded: true, failed: false })
  }, [])

  return { data: state.data, loaded: state.loaded, failed: state.failed, reload: read, set }
}
