// The shell's event interface: subscriptions to shell events. Loaded on the first `listen` only.
import { requireShellMarker } from './shell-marker'

export type Unlisten = () => Promise<void>

export async function subscribe(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const marker = requireShellMarker()
  let active = true
  const eventId = await marker.listen(event, (payload: unknown) => {
    if (active) handler(payload)
  })
  let ended: Promise<void> | undefined
  return () => {
    // Stop delivering at once; the shell may still have an event in flight when unlisten is sent.
    active = false
    ended ??= marker.unlisten(event, eventId)
    return ended
  }
}
