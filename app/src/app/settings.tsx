import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<object>(() => import('@/screens/settings/Settings'))

export default function SettingsRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/" />
}
