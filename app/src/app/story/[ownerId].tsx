import { useLocalSearchParams } from 'expo-router'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { routeParam } from '@/shared/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<{ ownerId: string }>(() => import('@/screens/stories/StoryViewer'))

export default function StoryOwnerIdRoute() {
  const params = useLocalSearchParams<{ ownerId?: string | string[] }>()
  const ownerId = routeParam(params.ownerId)
  return <LazyRoute screen={Screen} props={{ ownerId: ownerId }} back={'/'} />
}
