// The invite panel of a chat as a small state machine: making a link, and cancelling all links. The
// links count as cancelled only once the server said so; until then the link stays shown, and a
// failed cancel shows its error beside it.
import { errorKey, type StringKey } from '@/shared/texts'
import { inviteFailure, isNetworkFailure } from './outcomes'

export interface InvitePanelState {
  link: string | null
  busy: 'make' | 'revoke' | null
  /** The information line (`inviteRevoked`). */
  note: StringKey | null
  error: StringKey | null
}

export type InvitePanelEvent =
  { type: 'make' } | { type: 'made'; link: string } | { type: 'revoke' } | { type: 'revoked' } | { type: 'failed'; error: unknown }

export const INVITE_PANEL_START: InvitePanelState = { link: null, busy: null, note: null, error: null }

export function invitePanel(state: InvitePanelState, event: InvitePanelEvent): InvitePanelState {
  switch (event.type) {
    case 'make':
    case 'revoke':
      if (state.busy) return state
      return { ...state, busy: event.type, note: null, error: null }
    case 'made':
      return { link: event.link, busy: null, note: null, error: null }
    case 'revoked':
      return { link: null, busy: null, note: 'inviteRevoked', error: null }
    case 'failed': {
      if (!state.busy) return state
      const error =
        state.busy === 'make' ? inviteFailure(event.error) : isNetworkFailure(event.error) ? 'networkDown' : errorKey(event.error)
      return { ...state, busy: null, error }
    }
  }
}

/** Runs one panel action against the server, feeding the machine its events. */
export async function runInvitePanel(
  action: 'make' | 'revoke',
  api: { makeInvite(chatId: string): Promise<{ link: string }>; revokeInvites(chatId: string): Promise<unknown> },
  chatId: string,
  state: () => InvitePanelState,
  dispatch: (event: InvitePanelEvent) => void,
): Promise<void> {
  if (state().busy) return // one request at a time: a second press does nothing
  dispatch({ type: action })
  try {
    if (action === 'make') dispatch({ type: 'made', link: (await api.makeInvite(chatId)).link })
    else {
      await api.revokeInvites(chatId)
      dispatch({ type: 'revoked' })
    }
  } catch (error) {
    dispatch({ type: 'failed', error })
  }
}
