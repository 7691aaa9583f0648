// The shell's page interface: command calls. Loaded on the first `invoke` only, so a browser build
// never evaluates it.
import { requireShellMarker } from './shell-marker'

export function invokeCommand(cmd: string, args: object): Promise<unknown> {
  // No wrapping: the caller receives the shell's answer or rejection value exactly as sent.
  return requireShellMarker().invoke(cmd, args)
}
