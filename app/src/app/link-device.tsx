import { LazyRoute, lazyScreen } from '@/screens/root/lazy'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<object>(() => import('@/screens/link-device/LinkDevice'))

export default function LinkDeviceRoute() {
  return <LazyRoute screen={Screen} props={{}} back="/login" />
}
