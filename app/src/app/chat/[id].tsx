import { useLocalSearchParams } from 'expo-router'
import { ChatScreen } from '@/screens/chat'
import { LazyRoute, registerChatScreen } from '@/screens/root/lazy'
import { routeParam } from '@/shared/routing/routes'

// Named when this route's code is loaded (not first when it renders), so that fetching the route ahead
// (`loadChat`) fetches the conversation screen's code with it.
registerChatScreen(ChatScreen)

export default function ChatIdRoute() {
  const params = useLocalSearchParams<{ id?: string | string[] }>()
  const id = routeParam(params.id)
  return <LazyRoute screen={ChatScreen} props={{ chatId: id }} back="/" />
}
