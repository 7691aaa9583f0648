import { useLocalSearchParams } from 'expo-router'
import { OrgInviteRoute } from '@/screens/invites/InviteRoute'

// A valid invite waits as the pending invite until the user is signed in; the route goes on to "/".
export default function OTokenRoute() {
  const params = useLocalSearchParams<{ token?: string | string[] }>()
  return <OrgInviteRoute token={params.token} />
}
