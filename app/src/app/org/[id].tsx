import { useLocalSearchParams } from 'expo-router'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { routeParam } from '@/shared/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<{ orgId: string }>(() => import('@/screens/spaces/Org'))

export default function OrgIdRoute() {
  const params = useLocalSearchParams<{ id?: string | string[] }>()
  return <LazyRoute screen={Screen} props={{ orgId: routeParam(params.id) }} back="/spaces" />
}
