import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<object>(() => import('@/screens/newchat/NewChat'))

export default function NewRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/" />
}
