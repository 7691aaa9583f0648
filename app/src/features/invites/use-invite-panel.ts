// The invite panel's model: the chat's link once made (shown once), the request on its way, and the
// note or error of the last action. One request runs at a time.
import { useReducer, useRef } from 'react'
import { useResources } from '@/state/resources'
import { INVITE_PANEL_START, invitePanel, runInvitePanel } from './invite-panel'

export function useInvitePanel(chatId: string) {
  const { invites } = useResources()
  const [state, dispatch] = useReducer(invitePanel, INVITE_PANEL_START)
  const current = useRef(state)
  current.current = state
  const run = (action: 'make' | 'revoke') =>
    void runInvitePanel(
      action,
      invites,
      chatId,
      () => current.current,
      (event) => {
        current.current = invitePanel(current.current, event)
        dispatch(event)
      },
    )
  return { state, run }
}
