import { useLocalSearchParams } from 'expo-router'
import type { PendingProps } from '@/screens/pending/Pending'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { to, routeParam } from '@/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<PendingProps>(() => import('@/screens/pending/Pending'))

export default function ClassOrgIdClassIdRoute() {
  const params = useLocalSearchParams<{ orgId?: string | string[] }>()
  const orgId = routeParam(params.orgId)
  return <LazyRoute screen={Screen} props={{ route: '/class/[orgId]/[classId]', back: to.org(orgId) }} back={to.org(orgId)} />
}
