// The sign-in screen's model: the sign-in flow (number, code, the pending friend code, signing in)
// made once for the screen's life, and its state. The pending friend code is read when the screen
// first shows; leaving the screen ends a session issued but not taken.
import { useEffect, useMemo, useState } from 'react'
import { pendingFriendCode, settleFriendCode } from '@/features/invites/pending-friend-code'
import { webPageValues } from '@/features/link/page-values'
import { thisDeviceName, thisPlatform } from '@/features/link/new-device'
import { useLinkServer } from '@/features/link/use-link-server'
import { useActions } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { SignInFlow, START, type SignInState } from './sign-in-model'

export function useLogin() {
  const app = useActions()
  const [state, setState] = useState<SignInState>(START)
  const { auth } = useResources()
  const server = useLinkServer()
  const flow = useMemo(() => {
    const values = webPageValues()
    let code: Promise<string | null> | null = null
    return new SignInFlow(
      {
        requestOtp: auth.requestOtp,
        verifyOtp: auth.verifyOtp,
        device: { name: thisDeviceName(), platform: thisPlatform() },
        friendCode: () => (code ??= pendingFriendCode(values)),
        settleFriendCode: () => settleFriendCode(values),
        signIn: app.signIn,
        endSession: (token) => server.endSession(token),
      },
      setState,
    )
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the flow lives as long as the screen
  }, [])
  useEffect(() => {
    flow.start()
    return () => flow.leave()
  }, [flow])
  return { state, flow }
}
