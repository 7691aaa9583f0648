// The page's one door to the desktop shell. Everything that talks to the shell goes through here;
// every caller checks `isDesktop` first and takes its browser path when it is false.
import { decodeBase64UrlLenient, encodeBase64Url } from '@/shared/lib/bytes'
import type { CommandAnswer, CommandArgList, CommandName } from './commands'
import { findShellMarker } from './shell-marker'
import type { Unlisten } from './shell-events'

export type { Unlisten } from './shell-events'

/** True exactly when the page is hosted by the desktop shell. Fixed when this module is evaluated. */
export const isDesktop: boolean = findShellMarker() !== undefined

/** A command body's failure as the shell sends it. */
export interface DesktopError {
  code: string
  message: string
  /** The MLS library's own code ("proposals_pending") when a core failure came from the library. */
  mlsCode?: string
}

type PageInterface = typeof import('./shell-page')
type EventInterface = typeof import('./shell-events')

let pageInterface: Promise<PageInterface> | undefined
let eventInterface: Promise<EventInterface> | undefined

// A failed load (say, a chunk that could not be fetched) is not remembered, so the next call retries.
function loadPageInterface(): Promise<PageInterface> {
  pageInterface ??= import('./shell-page').catch((err: unknown) => {
    pageInterface = undefined
    throw err
  })
  return pageInterface
}

function loadEventInterface(): Promise<EventInterface> {
  eventInterface ??= import('./shell-events').catch((err: unknown) => {
    eventInterface = undefined
    throw err
  })
  return eventInterface
}

/**
 * Calls the shell command `cmd` with camelCase `args`. Resolves with the command's JSON answer; rejects
 * with exactly what the shell rejected with: a `DesktopError` when the command's body failed, a plain
 * string when the shell refused the call (unknown command, unreadable argument).
 */
export async function invoke<C extends CommandName>(cmd: C, ...[args]: CommandArgList<C>): Promise<CommandAnswer<C>> {
  const page = await loadPageInterface()
  return (await page.invokeCommand(cmd, args ?? {})) as CommandAnswer<C>
}

/**
 * Subscribes `handler` to the shell event `event`. The handler receives the event's payload alone, once
 * per event, in arrival order. Resolves with the function that ends the subscription.
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const events = await loadEventInterface()
  return events.subscribe(event, handler as (payload: unknown) => void)
}

/** True exactly for a non-null object whose `code` and `message` are both strings. */
export function isDesktopError(value: unknown): value is DesktopError {
  if (typeof value !== 'object' || value === null) return false
  const { code, message } = value as Record<string, unknown>
  return typeof code === 'string' && typeof message === 'string'
}

/** Unpadded URL-safe base64 of `bytes`, the form of every byte string a command takes or answers. */
export function toBase64Url(bytes: Uint8Array): string {
  return encodeBase64Url(bytes)
}

/**
 * Bytes of base64url `text`. Lenient: also takes standard base64 ("+", "/"), with or without padding,
 * and ignores non-zero trailing bits. Throws the platform's InvalidCharacterError for anything else.
 */
export function fromBase64Url(text: string): Uint8Array {
  return decodeBase64UrlLenient(text)
}
