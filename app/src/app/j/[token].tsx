import { useLocalSearchParams } from 'expo-router'
import { ChatInviteRoute } from '@/screens/invites/InviteRoute'

// A valid invite waits as the pending invite until the user is signed in; the route goes on to "/".
export default function JTokenRoute() {
  const params = useLocalSearchParams<{ token?: string | string[] }>()
  return <ChatInviteRoute token={params.token} />
}
