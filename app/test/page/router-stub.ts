// Test page stand-in for the router: records what a back action asked for.
import { useSyncExternalStore } from 'react'

const calls: string[] = []
;(window as unknown as { __router: string[] }).__router = calls

const router = {
  canGoBack: () => false,
  back: () => void calls.push('back'),
  replace: (href: string) => void calls.push(`replace ${href}`),
  push: (href: string) => void calls.push(`push ${href}`),
}

export function useRouter() {
  return router
}

export function usePathname() {
  return '/'
}

// Whether the screen is the one in view; a test hides it with `__setFocused(false)`, as a screen
// pushed over it would.
let focused = true
const focusListeners = new Set<() => void>()
;(window as unknown as { __setFocused(on: boolean): void }).__setFocused = (on) => {
  focused = on
  for (const l of [...focusListeners]) l()
}

export function useIsFocused(): boolean {
  return useSyncExternalStore(
    (l) => {
      focusListeners.add(l)
      return () => focusListeners.delete(l)
    },
    () => focused,
  )
}
