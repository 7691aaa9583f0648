import { useLocalSearchParams } from 'expo-router'
import type { PendingProps } from '@/screens/pending/Pending'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { to, routeParam } from '@/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<PendingProps>(() => import('@/screens/pending/Pending'))

export default function VerifyIdRoute() {
  const params = useLocalSearchParams<{ id?: string | string[] }>()
  const id = routeParam(params.id)
  return <LazyRoute screen={Screen} props={{ route: '/verify/[id]', back: to.chat(id) }} back={to.chat(id)} />
}
