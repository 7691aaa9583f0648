// Long work on the page's one thread, cut into slices: the work asks `maybePause` often, and every
// `budgetMs` of work it gives the event loop a turn (input, painting, command answers) before going on.

export interface Slicer {
  maybePause(): Promise<void>
}

/** A task of its own after everything already queued: a message to ourselves, else a timer. */
function nextTask(): Promise<void> {
  if (typeof MessageChannel !== 'undefined') {
    return new Promise((resolve) => {
      const channel = new MessageChannel()
      channel.port1.onmessage = () => {
        channel.port1.close()
        resolve()
      }
      channel.port2.postMessage(null)
    })
  }
  return new Promise((resolve) => setTimeout(resolve, 0))
}

/** Slices of about `budgetMs` each. */
export function nextSlice(budgetMs = 12, now: () => number = () => performance.now()): Slicer {
  let started = now()
  return {
    async maybePause() {
      if (now() - started < budgetMs) return
      await nextTask()
      started = now()
    },
  }
}
