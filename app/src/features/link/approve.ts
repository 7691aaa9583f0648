// The approving side of a link: a signed-in page reviews the code of another device, seals an approval
// to it with a fresh transfer key, waits for the device's join request and sends it the history.

import type { LinkDetails } from '@/platform/api/contract/link'
import { toBase64Url, utf8 } from './bytes'
import { LinkGoneError, LinkProtocolError, LinkTimeoutError } from './errors'
import { sealHistory, type HistoryManifest } from './history'
import { openJoinRequest, type JoinRequestFields } from './join-request'
import { lanSink, type HistorySink } from './lan'
import { newTransferKey, sealApproval, type LinkCode } from './link-code'
import { userStorage } from '@/state/user-storage'
import { isHistoryKey, storedValues, type PageValues } from './page-values'
import type { LinkServer } from './server'

export interface ApprovingE2E {
  /** The MLS groups the new device joins. */
  groups(): Promise<string[]>
  addDevice(group: string, device: JoinRequestFields): Promise<void>
  /** The history, as byte strings of any sizes. */
  exportHistory(): AsyncIterable<Uint8Array>
}

/**
 * The approving adapter of this build: no MLS groups; the history is the user's cached chat list and
 * message pages (opened from the user's sealed storage), as {"v": 1, "entries": [[key, value], ...]}.
 */
export function approvingE2E(userId: string, values: PageValues = storedValues(userStorage(userId))): ApprovingE2E {
  return {
    groups: async () => [],
    addDevice: async () => {
      throw new Error('no MLS groups on this build')
    },
    async *exportHistory() {
      const entries: [string, string][] = []
      for (const key of await values.keys()) {
        if (!isHistoryKey(userId, key)) continue
        const value = await values.get(key)
        if (value !== null) entries.push([key, value])
      }
      yield utf8(JSON.stringify({ v: 1, entries }))
    },
  }
}

/** After a session was ended in Settings: nothing to do on this build (no MLS groups hold it). */
export function deviceRemoved(sessionId: string): void {
  void sessionId
}

/** The link's details, after checking that the server holds the key of the scanned code. */
export async function reviewLink(server: LinkServer, code: LinkCode): Promise<LinkDetails> {
  const details = await server.details(code.linkId)
  if (details.publicKey !== toBase64Url(code.publicKey)) {
    throw new LinkProtocolError('wrong_link', 'the server holds another key for this code')
  }
  return details
}

export type ApproveProgress =
  { step: 'waiting' } | { step: 'groups'; done: number; total: number } | { step: 'history'; bytes: number; total: null } | ApproveResult

export interface ApproveResult {
  step: 'done'
  groups: number
  skippedGroups: number
  historyBytes: number
  via: 'lan' | 'relay'
}

export interface ApproveLinkOptions {
  server: LinkServer
  e2e: ApprovingE2E
  code: LinkCode
  userId: string
  signal?: AbortSignal
  onProgress?: (progress: ApproveProgress) => void
  /** How long to wait for the join request. */
  joinTimeoutMs?: number
  /** Time limit of each request to a local inbox. */
  lanTimeoutMs?: number
  /** The clock of the join deadline. */
  now?: () => number
  /** Makes the local sink; `lanSink` by default. */
  makeLanSink?: (url: string, timeoutMs: number | undefined, signal: AbortSignal | undefined) => HistorySink
}

export const JOIN_TIMEOUT_MS = 600_000

function checkAbort(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw signal.reason ?? new DOMException('aborted', 'AbortError')
}

export async function approveLink(options: ApproveLinkOptions): Promise<ApproveResult> {
  const { server, e2e, code, userId, signal } = options
  const now = options.now ?? Date.now
  const report = options.onProgress ?? (() => {})
  const { linkId } = code

  const transferKey = newTransferKey()
  await server.approve(linkId, sealApproval(code, userId, transferKey))
  report({ step: 'waiting' })

  const deadline = now() + (options.joinTimeoutMs ?? JOIN_TIMEOUT_MS)
  let text = ''
  while (text === '') {
    checkAbort(signal)
    if (now() > deadline) throw new LinkGoneError('expired')
    // A wait that got no answer in time ended without a join request, like one the server ended.
    text = await server.waitJoinRequest(linkId, signal).catch((err: unknown) => {
      if (err instanceof LinkTimeoutError) return ''
      throw err
    })
  }
  const device = openJoinRequest(transferKey, linkId, userId, text)

  const groups = await e2e.groups()
  let added = 0
  let skipped = 0
  report({ step: 'groups', done: 0, total: groups.length })
  for (const group of groups) {
    checkAbort(signal)
    try {
      await e2e.addDevice(group, device)
      added++
    } catch (err) {
      if (err instanceof LinkProtocolError && err.code === 'wrong_link') throw err
      skipped++
    }
    report({ step: 'groups', done: added + skipped, total: groups.length })
  }

  async function send(sink: HistorySink): Promise<number> {
    let manifest: HistoryManifest | undefined
    let sent = 0
    for await (const chunk of sealHistory(transferKey, linkId, e2e.exportHistory(), (m) => (manifest = m))) {
      checkAbort(signal)
      await sink.putChunk(chunk.index, chunk.sealed)
      sent += chunk.sealed.length
      report({ step: 'history', bytes: sent, total: null })
    }
    if (manifest) await sink.finish(manifest)
    return manifest?.bytes ?? 0
  }

  const relay: HistorySink = {
    putChunk: (index, bytes) => server.putChunk(linkId, index, bytes, signal),
    finish: (manifest) => server.finishHistory(linkId, manifest),
  }
  let via: 'lan' | 'relay' = 'relay'
  let historyBytes: number | undefined
  if (device.lanUrl !== undefined) {
    try {
      const makeSink = options.makeLanSink ?? ((url, timeout, s) => lanSink(url, timeout, s ? { signal: s } : {}))
      historyBytes = await send(makeSink(device.lanUrl, options.lanTimeoutMs, signal))
      via = 'lan'
    } catch (err) {
      checkAbort(signal)
      void err
    }
  }
  if (historyBytes === undefined) historyBytes = await send(relay)

  const result: ApproveResult = { step: 'done', groups: added, skippedGroups: skipped, historyBytes, via }
  report(result)
  return result
}
