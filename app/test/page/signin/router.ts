// Test page stand-in for the router: one location the screens move with push, replace and back, and
// a hook that redraws the page when it changes.
import { useSyncExternalStore } from 'react'

const history: string[] = [location.pathname]
const listeners = new Set<() => void>()
const moved = () => {
  window.history.replaceState(null, '', history.at(-1)!)
  for (const l of [...listeners]) l()
}

const router = {
  canGoBack: () => history.length > 1,
  back: () => {
    if (history.length > 1) history.pop()
    moved()
  },
  replace: (href: string) => {
    history[history.length - 1] = href
    moved()
  },
  push: (href: string) => {
    history.push(href)
    moved()
  },
  setParams: () => {},
}
;(window as unknown as { __router: typeof router }).__router = router

export function useRouter() {
  return router
}

export function useLocalSearchParams(): Record<string, string> {
  return {}
}

/** The current path, redrawn on every move. */
export function usePath(): string {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l)
      return () => listeners.delete(l)
    },
    () => history.at(-1)!,
  )
}
