// The call screen's session and what it shows: one session per screen, started on mount and left on
// unmount or as soon as the screen is hidden (pushed over, or in the background of the wide layout),
// so a call nobody sees never keeps the microphone; the members' names for the tiles.
import { useIsFocused } from 'expo-router'
import { useEffect, useState, useSyncExternalStore } from 'react'
import { secureRandomBytes } from '@/shared/lib/bytes'
import { useActions, usePreferences } from '@/state/hooks'
import { useResources } from '@/state/resources'
import type { StringKey } from '@/shared/texts/keys'
import type { Translate } from '@/platform/ui/types'
import { callDeviceTag } from './identity'
import type { MakeRoom } from './room'
import { GroupCallSession, type GroupCallView } from './session'

export function useGroupCall(chatId: string, makeRoom?: MakeRoom): { session: GroupCallSession; view: GroupCallView; focused: boolean } {
  const app = useActions()
  const resources = useResources()
  const lowData = usePreferences((s) => s.lowData)
  const [session] = useState(
    () =>
      new GroupCallSession({
        chatId,
        lowData,
        random: (n) => {
          const bytes = secureRandomBytes(n)
          if (!bytes) throw new Error('no random source for call keys')
          return bytes
        },
        send: app.realtime.send,
        join: (media) => resources.calls.join(chatId, media, callDeviceTag()),
        ...(makeRoom ? { makeRoom } : {}),
      }),
  )
  const focused = useIsFocused()
  useEffect(() => {
    const off = app.realtime.listen(session.onSocketEvent)
    void session.start('video')
    return () => {
      off()
      void session.leave()
    }
  }, [app, session])
  useEffect(() => {
    if (!focused) void session.leave()
  }, [focused, session])
  const view = useSyncExternalStore(session.subscribe, session.getView)
  return { session, view, focused }
}

/** The tiles' names by user id, read again whenever the number of tiles changes. */
export function useCallNames(chatId: string, tileCount: number): Map<string, string> {
  const resources = useResources()
  const [names, setNames] = useState<Map<string, string>>(() => new Map())
  useEffect(() => {
    let live = true
    resources.members.members(chatId).then(
      (members) => {
        if (!live) return
        setNames(new Map(members.map((m) => [m.id, m.displayName || m.phone || ''])))
      },
      () => {},
    )
    return () => {
      live = false
    }
  }, [resources, chatId, tileCount])
  return names
}

/** The header's sub line: the state of the call, then how many are in it. */
export function callSubtitle(view: GroupCallView, t: Translate): string {
  const state: StringKey =
    view.status === 'joining'
      ? 'callJoining'
      : view.status === 'securing'
        ? 'callSecuring'
        : view.status === 'reconnecting'
          ? 'callReconnecting'
          : 'callInTransit'
  return `${t(state)} · ${t('callInCall', { n: view.tiles.length })}`
}

/**
 * The notices under the header, top to bottom: that the user may only listen, then how a weak
 * connection limits the video. Both can hold at once: a listener on a weak line is told of each.
 */
export function callBanners(view: GroupCallView): StringKey[] {
  const out: StringKey[] = []
  if (view.status === 'live' && !view.canPublish) out.push('callListenOnly')
  if (view.audioOnly.uplink) out.push('callWeakUp')
  else if (view.audioOnly.downlink) out.push('callWeakDown')
  return out
}
