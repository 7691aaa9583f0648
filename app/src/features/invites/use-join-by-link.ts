// The join-by-link screen's model: the pasted link, its check and preview, and joining. A pending
// invite's path is checked once, as soon as the screen shows.
import { useEffect, useState, useSyncExternalStore } from 'react'
import { useResources } from '@/state/resources'
import { JoinByLinkModel } from './join-by-link'

export function useJoinByLink(initial: string | undefined, onOpen: (to: string) => void) {
  const { invites } = useResources()
  const [model] = useState(() => new JoinByLinkModel(invites, initial ?? ''))
  const state = useSyncExternalStore(model.subscribe, model.getSnapshot)
  useEffect(() => {
    if (initial) void model.check()
  }, [model, initial])
  const join = async () => {
    const to = await model.join()
    if (to) onOpen(to)
  }
  return { model, state, join }
}
