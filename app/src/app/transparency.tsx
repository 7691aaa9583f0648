import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<Record<string, never>>(() => import('@/screens/moderation/Transparency'))

export default function TransparencyRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/settings" />
}
