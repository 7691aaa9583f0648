// The shell's description of itself (`shell_app_info`).
import { useEffect, useState } from 'react'
import { invoke, isDesktop } from './bridge'
import type { AppInfo } from './commands'

export function isAppInfo(value: unknown): value is AppInfo {
  if (typeof value !== 'object' || value === null) return false
  const v = value as Record<string, unknown>
  return typeof v.version === 'string' && typeof v.ciphersuite === 'string' && typeof v.os === 'string' && typeof v.updates === 'boolean'
}

/** Asks the shell for its `AppInfo`; rejects when the answer has another shape. */
export async function fetchAppInfo(): Promise<AppInfo> {
  const answer = await invoke('shell_app_info')
  if (!isAppInfo(answer)) throw new TypeError('shell_app_info answered an unexpected value')
  return answer
}

/** The shell's `AppInfo` once it has answered; null in a browser, before the answer and on failure. */
export function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<AppInfo | null>(null)
  useEffect(() => {
    if (!isDesktop) return
    let live = true
    fetchAppInfo().then(
      (answer) => {
        if (live) setInfo(answer)
      },
      // The line is informational; without an answer it is simply not shown.
      () => {},
    )
    return () => {
      live = false
    }
  }, [])
  return info
}
