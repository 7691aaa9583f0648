// The desktop as a new device: show a link code, wait for another device of the account to approve
// it, register the new session, send the join request, then receive the other device's cached chats.

import { toBase64Url, fromUtf8 } from './bytes'
import { LinkGoneError, LinkTimeoutError } from './errors'
import { HistoryOpener, parseManifest } from './history'
import { generateKeyPair } from './hpke'
import { sealJoinRequest } from './join-request'
import type { LinkKeys } from './native-keys'
import { userStorage } from '@/state/user-storage'
import { isHistoryKey, storedValues, type PageValues } from './page-values'
import type { LinkServer } from './server'
import { APP_NAME } from '@/shared/texts/brand'
import { isDesktop } from '@/platform/desktop/bridge'

export type LinkProgress = { step: 'waiting' } | { step: 'joined' } | { step: 'history'; bytes: number; total: number }

export interface LinkSession {
  userId: string
  token: string
  deviceId: string
}

export interface HistoryOutcome {
  result: 'imported' | 'failed'
  via: 'relay' | 'none'
  bytes: number
}

export interface NewDeviceResult extends LinkSession {
  history: HistoryOutcome
}

/** What the new device tells the approving one about itself, and where the history goes. */
export interface NewDeviceE2E {
  register(userId: string, token: string): Promise<{ deviceId: string; signatureKey: Uint8Array }>
  importHistory(chunks: AsyncIterable<Uint8Array>): Promise<void>
}

/**
 * The new-device adapter of this build: no MLS groups are joined while linking, and the history is the
 * other device's cached chat list and message pages, written into the user's storage (sealed, by
 * default): `values` are the page values, or makes them for the linked user.
 */
export function newDeviceE2E(
  values: PageValues | ((userId: string) => PageValues) = (userId) => storedValues(userStorage(userId)),
): NewDeviceE2E {
  let userId = ''
  return {
    async register(user) {
      userId = user
      return { deviceId: 'session', signatureKey: generateKeyPair().publicKey }
    },
    async importHistory(chunks) {
      const parts: Uint8Array[] = []
      let size = 0
      for await (const chunk of chunks) {
        parts.push(chunk)
        size += chunk.length
      }
      const all = new Uint8Array(size)
      let at = 0
      for (const part of parts) {
        all.set(part, at)
        at += part.length
      }
      let value: unknown
      try {
        value = JSON.parse(fromUtf8(all))
      } catch {
        throw new Error('unknown history format')
      }
      const doc = value as { v?: unknown; entries?: unknown } | null
      if (typeof doc !== 'object' || doc === null || doc.v !== 1 || !Array.isArray(doc.entries)) {
        throw new Error('unknown history format')
      }
      const keep: [string, string][] = []
      for (const entry of doc.entries as unknown[]) {
        if (
          Array.isArray(entry) &&
          entry.length === 2 &&
          typeof entry[0] === 'string' &&
          typeof entry[1] === 'string' &&
          isHistoryKey(userId, entry[0])
        ) {
          keep.push([entry[0], entry[1]])
        }
      }
      await (typeof values === 'function' ? values(userId) : values).setMany(keep)
    },
  }
}

/** The browser identification of the page, "" where there is none. */
function userAgent(): string {
  const nav = (globalThis as { navigator?: { userAgent?: unknown } }).navigator
  return typeof nav?.userAgent === 'string' ? nav.userAgent : ''
}

export type DesktopPlatform = 'windows' | 'macos' | 'linux'

/**
 * The operating system the page runs on, from the browser identification: macOS, Linux (the
 * webview names X11 or Linux; Android is no desktop), else Windows.
 */
function platformOf(ua: string): DesktopPlatform {
  if (/Mac OS X|Macintosh/.test(ua)) return 'macos'
  if (/Linux|X11/.test(ua) && !/Android/.test(ua)) return 'linux'
  return 'windows'
}

const SYSTEM_NAME: Readonly<Record<DesktopPlatform, string>> = { windows: 'Windows', macos: 'macOS', linux: 'Linux' }

/**
 * The name this device signs in with: "Vesket Desktop · " and the operating system inside the desktop
 * shell; the same page in a plain browser is "Vesket Web · " and the system, so that the account's
 * device list does not take a browser tab for the desktop program.
 */
export function thisDeviceName(ua: string = userAgent(), desktop: boolean = isDesktop): string {
  return `${APP_NAME} ${desktop ? 'Desktop' : 'Web'} · ${SYSTEM_NAME[platformOf(ua)]}`
}

/** The platform this device signs in with: the system inside the desktop shell, "web" in a browser. */
export function thisPlatform(ua: string = userAgent(), desktop: boolean = isDesktop): DesktopPlatform | 'web' {
  return desktop ? platformOf(ua) : 'web'
}

export interface LinkAsNewDeviceOptions {
  server: LinkServer
  e2e: NewDeviceE2E
  keys: LinkKeys
  name: string
  platform: string
  onCode?: (url: string, expiresAt: number) => void
  onProgress?: (progress: LinkProgress) => void
  onSession?: (session: LinkSession) => void
  /** Codes shown at most before the run fails as expired. */
  maxCodes?: number
  signal?: AbortSignal
  /** The clock that a code's expiry time is read against. */
  now?: () => number
}

export const MAX_LINK_CODES = 6

function checkAbort(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw signal.reason ?? new DOMException('aborted', 'AbortError')
}

/** One linking run, from the first code to the imported (or failed) history. */
export async function linkAsNewDevice(options: LinkAsNewDeviceOptions): Promise<NewDeviceResult> {
  const { server, e2e, keys, signal } = options
  const maxCodes = options.maxCodes ?? MAX_LINK_CODES
  let linked: { linkId: string; userId: string; token: string; transferKey: Uint8Array } | undefined
  try {
    for (let attempt = 0; ; attempt++) {
      checkAbort(signal)
      if (attempt >= maxCodes) throw new LinkGoneError('expired')
      const publicKey = await keys.begin()
      const { linkId, pollToken, expiresAt } = await server.start(toBase64Url(publicKey), options.name, options.platform)
      options.onCode?.(await keys.codeUrl(linkId), expiresAt)
      options.onProgress?.({ step: 'waiting' })
      let token: string | undefined
      const now = options.now ?? Date.now
      /** One long poll; one that got no answer in time is asked again, or ends the code once it ran out. */
      const poll = async () => {
        for (;;) {
          checkAbort(signal)
          try {
            return await server.poll(linkId, pollToken, signal)
          } catch (err) {
            if (!(err instanceof LinkTimeoutError)) throw err
            if (now() >= expiresAt) throw new LinkGoneError('expired')
          }
        }
      }
      try {
        let answer = await poll()
        while (answer.status === 'pending') answer = await poll()
        token = answer.token
        const opened = await keys.open(linkId, answer.userId, answer.approval)
        linked = { linkId, userId: opened.userId, token: answer.token, transferKey: opened.transferKey }
        break
      } catch (err) {
        // A session issued for an approval this device cannot use would linger on the account (and
        // count against its device limit): end it with its own token.
        if (token !== undefined) await server.endSession(token).catch(() => undefined)
        if (err instanceof LinkGoneError && err.reason === 'expired') continue
        throw err
      }
    }
  } finally {
    await keys.forget().catch(() => undefined)
  }

  if (!linked) throw new LinkGoneError('expired')
  const { linkId, userId, token, transferKey } = linked
  const { deviceId, signatureKey } = await e2e.register(userId, token)
  options.onSession?.({ userId, token, deviceId })
  await server.sendJoinRequest(linkId, sealJoinRequest(transferKey, linkId, { userId, deviceId, signatureKey }), token)
  options.onProgress?.({ step: 'joined' })

  let history: HistoryOutcome
  try {
    history = await receiveHistory(options, linkId, token, transferKey)
  } catch {
    checkAbort(signal)
    history = { result: 'failed', via: 'none', bytes: 0 }
  }
  return { userId, token, deviceId, history }
}

async function receiveHistory(
  options: LinkAsNewDeviceOptions,
  linkId: string,
  token: string,
  transferKey: Uint8Array,
): Promise<HistoryOutcome> {
  const { server, e2e, signal } = options
  // A wait that got no answer in time ended without a manifest, like one the server ended.
  const wait = () =>
    server.waitHistory(linkId, token, signal).catch((err: unknown) => {
      if (err instanceof LinkTimeoutError) return null
      throw err
    })
  let raw = await wait()
  while (raw === null || raw === undefined) {
    checkAbort(signal)
    raw = await wait()
  }
  const manifest = parseManifest(raw)
  const opener = new HistoryOpener(transferKey, linkId, manifest)
  let bytes = 0
  async function* chunks(): AsyncGenerator<Uint8Array> {
    for (let index = 0; index < manifest.chunks; index++) {
      checkAbort(signal)
      const plain = opener.open(index, await server.getChunk(linkId, index, token, signal))
      bytes += plain.length
      options.onProgress?.({ step: 'history', bytes, total: manifest.bytes })
      yield plain
    }
    opener.finish()
  }
  await e2e.importHistory(chunks())
  opener.finish()
  await server.dropHistory(linkId, token).catch(() => undefined)
  return { result: 'imported', via: 'relay', bytes }
}
