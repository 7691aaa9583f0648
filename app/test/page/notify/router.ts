// Test page stand-in for the router of the desktop adapters: records where they navigate.
const calls: string[] = []
;(window as unknown as { __router: string[] }).__router = calls

const router = {
  push: (href: string) => void calls.push(`push ${href}`),
  replace: (href: string) => void calls.push(`replace ${href}`),
  canDismiss: () => false,
  dismissTo: (href: string) => void calls.push(`dismissTo ${href}`),
}

export function useRouter() {
  return router
}

export function usePathname(): string {
  return '/'
}
