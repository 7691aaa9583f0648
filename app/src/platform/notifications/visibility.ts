// The page's visibility, read from the document it is given.

export interface VisibilitySource {
  readonly visibilityState: string
  addEventListener(type: 'visibilitychange', listener: () => void): void
  removeEventListener(type: 'visibilitychange', listener: () => void): void
}

function pageDocument(): VisibilitySource | null {
  return typeof document === 'undefined' ? null : document
}

export function isForeground(doc: VisibilitySource | null = pageDocument()): boolean {
  return doc?.visibilityState === 'visible'
}

/** Calls back each time the page becomes visible; answers the unsubscribe function. */
export function onForeground(callback: () => void, doc: VisibilitySource | null = pageDocument()): () => void {
  if (!doc) return () => {}
  const listener = () => {
    if (doc.visibilityState === 'visible') callback()
  }
  doc.addEventListener('visibilitychange', listener)
  return () => doc.removeEventListener('visibilitychange', listener)
}
