import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<Record<string, never>>(() => import('@/screens/pending/NotFound'))

export default function NotFoundRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/" />
}
