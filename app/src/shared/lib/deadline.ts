// Time-outs for requests: every call that waits on the network gets a signal that aborts it after a
// bounded time, so a half-open connection never stalls a queue.

/** A request that got no answer in time; callers treat it like any other network failure. */
export class TimeoutError extends Error {
  constructor() {
    super('timeout')
    this.name = 'TimeoutError'
  }
}

/** Where a deadline's timer runs: the page's own timers unless a caller brings its clock. */
export interface DeadlineTimer {
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

const pageTimer: DeadlineTimer = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
}

/**
 * Runs `work` with a signal that aborts after `ms` or when `outer` aborts. Settles at the deadline even
 * when the work ignores its signal: with a TimeoutError on time-out, with the outer signal's reason on
 * cancellation.
 */
export function withDeadline<T>(
  ms: number,
  work: (signal: AbortSignal) => Promise<T>,
  outer?: AbortSignal,
  timer: DeadlineTimer = pageTimer,
): Promise<T> {
  const ctl = new AbortController()
  return new Promise<T>((resolve, reject) => {
    const fail = (err: unknown) => {
      cleanup()
      ctl.abort(err)
      reject(err)
    }
    const onOuter = () => fail(outer?.reason ?? new Error('aborted'))
    const handle = timer.setTimeout(() => fail(new TimeoutError()), ms)
    const cleanup = () => {
      timer.clearTimeout(handle)
      outer?.removeEventListener('abort', onOuter)
    }
    if (outer?.aborted) return onOuter()
    outer?.addEventListener('abort', onOuter)
    let promise: Promise<T>
    try {
      promise = work(ctl.signal)
    } catch (err) {
      promise = Promise.reject(err)
    }
    promise.then(
      (value) => {
        cleanup()
        resolve(value)
      },
      (err: unknown) => {
        cleanup()
        reject(ctl.signal.aborted ? ctl.signal.reason : err)
      },
    )
  })
}

/** Waits `ms`; an abort of `signal` ends the wait early with the signal's reason. */
export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason)
    const onAbort = () => {
      clearTimeout(timer)
      reject(signal?.reason)
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort)
      resolve()
    }, ms)
    signal?.addEventListener('abort', onAbort, { once: true })
  })
}
