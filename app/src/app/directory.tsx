import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<object>(() => import('@/screens/spaces/Directory'))

export default function DirectoryRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/spaces" />
}
