import { useLocalSearchParams } from 'expo-router'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { to, routeParam } from '@/shared/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<{ orgId: string }>(() => import('@/screens/business/BusinessTools'))

export default function BusinessIdRoute() {
  const params = useLocalSearchParams<{ id?: string | string[] }>()
  const id = routeParam(params.id)
  return <LazyRoute screen={Screen} props={{ orgId: id }} back={to.org(id)} />
}
