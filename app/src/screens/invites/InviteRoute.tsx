// The invite routes "j/[token]" and "o/[token]": a valid token waits in the app state as the pending
// invite (shown on the new-chat screen once the user is signed in); every case goes on to "/".
import { useEffect } from 'react'
import { useRouter } from 'expo-router'
import { pendingInvitePath, type InvitePrefix } from '@/features/invites/invite-links'
import { useActions } from '@/state/hooks'

export function useInviteRoute(prefix: InvitePrefix, token: unknown): void {
  const { setPendingInvite } = useActions()
  const router = useRouter()
  useEffect(() => {
    const path = pendingInvitePath(prefix, token)
    if (path) setPendingInvite(path)
    router.replace('/')
  }, [prefix, token, setPendingInvite, router])
}

/** Builds the route component of one invite prefix. */
export function inviteRoute(prefix: InvitePrefix) {
  return function InviteRoute({ token }: { token: string | string[] | undefined }) {
    useInviteRoute(prefix, token)
    return null
  }
}

export const ChatInviteRoute = inviteRoute('j')
export const OrgInviteRoute = inviteRoute('o')
export default ChatInviteRoute
