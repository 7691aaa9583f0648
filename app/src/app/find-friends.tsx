import { useLocalSearchParams } from 'expo-router'
import { LazyRoute, lazyScreen, type LazyScreen } from '@/screens/root/lazy'
import { useBack } from '@/shared/routing/navigation'
import { routeParam } from '@/shared/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen: LazyScreen<{ back(): void }> = lazyScreen<{ back(): void }>(() => import('@/screens/invites/FindFriends'))

export default function FindFriendsRoute() {
  // Opened from the new-chat screen it goes back there; otherwise to /settings.
  const from = routeParam(useLocalSearchParams<{ from?: string | string[] }>().from)
  const target = from === 'new' ? '/new' : '/settings'
  const back = useBack(target)
  return <LazyRoute screen={Screen} props={{ back }} back={target} />
}
