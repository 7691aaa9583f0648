import type { PendingProps } from '@/screens/pending/Pending'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<PendingProps>(() => import('@/screens/pending/Pending'))

export default function LimitsRoute() {
  return <LazyRoute screen={Screen} props={{ route: '/limits', back: '/settings' }} back="/settings" />
}
