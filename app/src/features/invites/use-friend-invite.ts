// The personal friend invite's model for the signed-in user: loaded once per user, its share text
// made in the language of the moment (a change of language does not load it again).
import { useEffect, useRef, useState, useSyncExternalStore } from 'react'
import { usePlainT, useSession } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { FriendInviteModel, type FriendInviteState } from './friend-invite'

const NO_INVITE: FriendInviteState = { invite: null, failed: false, loadFailed: false, sheet: null }

export function useFriendInviteModel(): { model: FriendInviteModel | null; state: FriendInviteState } {
  const userId = useSession((s) => s.userId)
  // The share text goes to the clipboard and other apps: values without isolate marks.
  const t = usePlainT()
  const { me } = useResources()
  const [model, setModel] = useState<FriendInviteModel | null>(null)
  const lookup = useRef(t)
  lookup.current = t
  useEffect(() => {
    if (!userId) return setModel(null)
    const m = new FriendInviteModel(userId, me.friendInvite, localStorage, (link) => lookup.current('friendInviteText', { link }))
    setModel(m)
    void m.load()
  }, [userId, me])
  const state = useSyncExternalStore(model?.subscribe ?? (() => () => {}), () => model?.getSnapshot() ?? NO_INVITE)
  return { model, state }
}
