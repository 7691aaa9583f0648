// The in-memory source of an attachment shown on screen. A view owns one
// source: it loads when its inputs say so, and every object URL it made is
// revoked once the view no longer shows it (new inputs, or disposal).
// React reads it through useSyncExternalStore (subscribe, getSnapshot).

import { MediaExpiredError } from './errors'
import type { MediaSource, ObjectUrls } from './types'
import { browserObjectUrls } from './types'

export interface SourceState {
  source: MediaSource
  expired: boolean
}

export interface SourceInputs {
  fileId: string | null | undefined
  expired?: boolean | null
  /** Load at once (default yes). */
  load?: boolean
}

export interface MediaSourceController {
  getSnapshot(): SourceState
  subscribe(listener: () => void): () => void
  /** Applies new inputs; an unchanged set does nothing. */
  set(inputs: SourceInputs): void
  dispose(): void
}

export function createMediaSource(
  fetchOne: (fileId: string) => Promise<Blob>,
  initial: SourceInputs,
  urls: ObjectUrls = browserObjectUrls,
): MediaSourceController {
  let state: SourceState = { source: null, expired: Boolean(initial.expired) }
  let run = 0
  let current: string | null = null
  let key: string | null = null
  let disposed = false
  const listeners = new Set<() => void>()

  const publish = (next: SourceState) => {
    state = next
    for (const listener of [...listeners]) listener()
  }

  const release = () => {
    if (current !== null) urls.revoke(current)
    current = null
  }

  const apply = (inputs: SourceInputs) => {
    const expired = Boolean(inputs.expired)
    const load = inputs.load ?? true
    const nextKey = JSON.stringify([inputs.fileId ?? null, expired, load])
    if (nextKey === key) return
    key = nextKey
    const mine = ++run
    release()
    if (expired) return publish({ source: null, expired: true })
    if (!load || !inputs.fileId) return publish({ source: null, expired: false })
    if (state.source !== null || state.expired) publish({ source: null, expired: false })
    fetchOne(inputs.fileId).then(
      (blob) => {
        const url = urls.create(blob)
        if (mine !== run || disposed) return urls.revoke(url)
        current = url
        publish({ source: { uri: url }, expired: false })
      },
      (error: unknown) => {
        if (mine !== run || disposed) return
        if (error instanceof MediaExpiredError) publish({ source: null, expired: true })
      },
    )
  }

  apply(initial)

  return {
    getSnapshot: () => state,
    subscribe(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    set(inputs) {
      if (!disposed) apply(inputs)
    },
    dispose() {
      if (disposed) return
      disposed = true
      run += 1
      release()
      listeners.clear()
    },
  }
}

/** A source for a file outside messages (moderation evidence): its URI once fetched, else null. */
export function authedSourceUri(controller: MediaSourceController): string | null {
  return controller.getSnapshot().source?.uri ?? null
}
