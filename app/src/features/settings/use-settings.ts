// The settings screen's model: the account changes its sections make on the server, its lists (sessions,
// blocked people, limits), the device's unreadable state with the way to a new device, and the
// user's profile read again when the screen shows.
import { useEffect, useMemo } from 'react'
import type { ProfileUpdate } from '@/platform/api/contract/me'
import type { Resources } from '@/platform/api/resources'
import { useActions, useMls, useRealtime } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { useSettingsLists } from './use-settings-lists'

/** What the settings sections change on the server: each call is one request of the account's resources. */
export interface AccountChanges {
  updateMe: (patch: ProfileUpdate) => Promise<unknown>
  endSession: (sessionId: string) => Promise<unknown>
  unblock: (userId: string) => Promise<unknown>
  deleteAccount: (confirmPhone: string) => Promise<unknown>
}

export function accountChanges(resources: Resources): AccountChanges {
  return {
    updateMe: (patch) => resources.me.updateMe(patch),
    endSession: (sessionId) => resources.me.endSession(sessionId),
    unblock: (userId) => resources.blocks.unblock(userId),
    deleteAccount: (confirmPhone) => resources.me.deleteAccount(confirmPhone),
  }
}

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
  const account = useMemo(() => accountChanges(resources), [resources])
  return { account, lists, mlsUnreadable, startNewMlsDevice }
}
