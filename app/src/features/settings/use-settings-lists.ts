// The settings screen's lists from the server: the account's sessions (read again whenever the app
// state's devices version changes), the blocked people and the account's limits. Failures leave a
// list as it was.
import type { BlockedUser } from '@/platform/api/contract/blocks'
import type { AccountLimit, SessionInfo } from '@/platform/api/contract/me'
import { useResource, type ResourceState } from '@/platform/api/use-resource'
import type { Resources } from '@/platform/api/resources'

export interface SettingsLists {
  sessions: ResourceState<SessionInfo[]>
  blocked: ResourceState<BlockedUser[]>
  limits: ResourceState<AccountLimit[]>
}

const NONE: never[] = []

export function useSettingsLists(resources: Resources, devicesVersion: number): SettingsLists {
  const blocked = useResource(resources.blocks.blocks, [resources], NONE as BlockedUser[])
  const limits = useResource(resources.me.limits, [resources], NONE as AccountLimit[])
  const sessions = useResource(resources.me.sessions, [resources, devicesVersion], NONE as SessionInfo[])
  return { sessions, blocked, limits }
}
