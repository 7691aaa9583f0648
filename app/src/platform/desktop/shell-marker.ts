// The object the desktop shell defines on every page it hosts, before any page script runs.
// Its presence is how the page knows it runs inside the shell.

export const SHELL_MARKER = '__WEBSHELL_IPC__'

export interface ShellMarker {
  /** Runs a command. Resolves with its JSON answer; rejects with the shell's rejection value unchanged. */
  invoke(cmd: string, args: object): Promise<unknown>
  /** Subscribes to a shell event; resolves with the subscription's id. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>
  /** Ends the subscription `eventId` of `event`. */
  unlisten(event: string, eventId: number): Promise<void>
}

/** The marker when the page runs inside the shell, else undefined. */
export function findShellMarker(): ShellMarker | undefined {
  if (typeof window === 'undefined' || window === null) return undefined
  const marker: unknown = (window as unknown as Record<string, unknown>)[SHELL_MARKER]
  return typeof marker === 'object' && marker !== null ? (marker as ShellMarker) : undefined
}

/** The marker, or the page's own TypeError when the shell is not there. */
export function requireShellMarker(): ShellMarker {
  const marker = findShellMarker()
  if (marker === undefined) throw new TypeError('the desktop shell is not available on this page')
  return marker
}
