import { useLocalSearchParams } from 'expo-router'
import type { PendingProps } from '../../screens/pending/Pending'
import { LazyRoute, lazyScreen } from '../../state/lazy'
import { to, routeParam } from '../../state/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<PendingProps>(() => import('../../screens/pending/Pending'))

export default function MembersIdRoute() {
  const params = useLocalSearchParams<{ id?: string | string[] }>()
  const id = routeParam(params.id)
  return <LazyRoute screen={Screen} props={{ route: '/members/[id]', back: to.chat(id) }} back={to.chat(id)} />
}
