import { useLocalSearchParams } from 'expo-router'
import { ChatScreen } from '@/screens/chat'
import { LazyRoute } from '@/screens/root/lazy'
import { routeParam } from '@/routing/routes'

export default function ChatIdRoute() {
  const params = useLocalSearchParams<{ id?: string | string[] }>()
  const id = routeParam(params.id)
  return <LazyRoute screen={ChatScreen} props={{ chatId: id }} back="/" />
}
