// Test page stand-in for the router: records what a back action asked for.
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
