// The settings screen's model: the server's resources its sections change, its lists (sessions,
// blocked people, limits), the device's unreadable state with the way to a new device, and the
// user's profile read again when the screen shows.
import { useEffect } from 'react'
import { useActions, useMls, useRealtime } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { useSettingsLists } from './use-settings-lists'

export function useSettings() {
  const { refreshMe, startNewMlsDevice } = useActions()
  const devicesVersion = useRealtime((s) => s.devicesVersion)
  const mlsUnreadable = useMls((s) => s.mlsUnreadable)
  const resources = useResources()
  const lists = useSettingsLists(resources, devicesVersion)
  useEffect(() => {
    void refreshMe()
    // eslint-disable-next-line react-hooks/exhaustive-deps -- on mount only
  }, [])
  return { resources, lists, mlsUnreadable, startNewMlsDevice }
}
