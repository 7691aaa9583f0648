import { useLocalSearchParams } from 'expo-router'
import type { ClassProps } from '@/screens/schools/Class'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { to, routeParam } from '@/shared/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<ClassProps>(() => import('@/screens/schools/Class'))

export default function ClassOrgIdClassIdRoute() {
  const params = useLocalSearchParams<{ orgId?: string | string[]; classId?: string | string[] }>()
  const orgId = routeParam(params.orgId)
  const classId = routeParam(params.classId)
  return <LazyRoute screen={Screen} props={{ orgId, classId }} back={to.org(orgId)} />
}
