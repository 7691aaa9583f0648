import { useLocalSearchParams } from 'expo-router'
import { LazyRoute, lazyScreen } from '@/screens/root/lazy'
import { to, routeParam } from '@/shared/routing/routes'

// The screen's code is its own chunk, fetched on first use.
const Screen = lazyScreen<{ chatId: string }>(() => import('@/screens/spaces/ChannelVerify'))

export default function VerifyIdRoute() {
  const params = useLocalSearchParams<{ id?: string | string[] }>()
  const id = routeParam(params.id)
  return <LazyRoute screen={Screen} props={{ chatId: id }} back={to.chat(id)} />
}
