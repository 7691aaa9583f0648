import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<object>(() => import('@/screens/spaces/Spaces'))

export default function SpacesRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/" />
}
