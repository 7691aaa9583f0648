import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<Record<string, never>>(() => import('@/screens/moderation/Admin'))

export default function AdminRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/settings" />
}
