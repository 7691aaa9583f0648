import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<object>(() => import('@/screens/bots/Bots'))

export default function BotsRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/settings" />
}
