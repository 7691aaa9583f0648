import { useLocalSearchParams } from 'expo-router'
import type { GroupCallProps } from '@/screens/calls/GroupCall'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { to, routeParam } from '@/shared/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<GroupCallProps>(() => import('@/screens/calls/GroupCall'))

export default function CallIdRoute() {
  const params = useLocalSearchParams<{ id?: string | string[] }>()
  const id = routeParam(params.id)
  return <LazyRoute screen={Screen} props={{ chatId: id }} back={to.chat(id)} />
}
