// Loaded into Chromium as one script: the page's upload manager with the XHR transport, driven from the
// tests through `window.uploadPage`.
import { ApiClient } from '@/platform/api/client'
import { localJsonStore } from '@/shared/lib/local-store'
import { PartFailed } from '@/platform/uploads/errors'
import { UploadJournal, type UploadJournalEntry } from '@/platform/uploads/journal'
import { UploadManager } from '@/platform/uploads/manager'
import { xhrTransport } from '@/platform/uploads/transport'

function hex(buf: ArrayBuffer): string {
  return [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('')
}

function randomData(size: number): Uint8Array<ArrayBuffer> {
  const data = new Uint8Array(size)
  for (let i = 0; i < size; i += 65536) crypto.getRandomValues(data.subarray(i, Math.min(size, i + 65536)))
  return data
}

export interface UploadRun {
  fileId: string
  digest: string
  ms: number
  /** Longest task reported by the browser (only tasks over 50 ms are reported; 0 when none). */
  longestTaskMs: number
  /** Longest gap between ticks of a 5 ms timer while the upload ran. */
  longestGapMs: number
  progressReports: number
  etags: string[]
}

let prepared: { blob: Blob; digest: string } | null = null

/** Makes the file to upload (random bytes) and its digest, outside the measured time. */
async function prepare(size: number): Promise<void> {
  const data = randomData(size)
  prepared = { blob: new Blob([data]), digest: hex(await crypto.subtle.digest('SHA-256', data)) }
}

async function upload(origin: string, token: string, size: number, key: string): Promise<UploadRun> {
  if (prepared?.blob.size !== size) await prepare(size)
  const { blob, digest } = prepared!
  prepared = null
  await new Promise((r) => setTimeout(r, 1000))
  localStorage.removeItem('zelk.uploads.page')
  const journal = new UploadJournal(localJsonStore<UploadJournalEntry[]>('zelk.uploads.page'))
  const manager = new UploadManager(new ApiClient(token, { baseUrl: origin }), xhrTransport, journal)
  let progressReports = 0
  manager.subscribe((_k, f) => f !== null && progressReports++)
  const source = {
    size,
    read: async (s: number, e: number) => new Uint8Array(await blob.slice(s, e).arrayBuffer()),
    slice: (s: number, e: number) => blob.slice(s, e),
    close: () => {},
  }

  let longestTaskMs = 0
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longestTaskMs = Math.max(longestTaskMs, e.duration)
  })
  observer.observe({ type: 'longtask', buffered: false })
  let longestGapMs = 0
  let last = performance.now()
  let ticked = () => {}
  const ticker = setInterval(() => {
    const now = performance.now()
    longestGapMs = Math.max(longestGapMs, now - last - 5)
    last = now
    ticked()
  }, 5)

  const t0 = performance.now()
  const file = await manager.upload(key, { source, name: 'page.bin', mime: 'application/octet-stream' })
  const ms = performance.now() - t0
  // The ticker's next call measures the gap up to the end; long tasks not yet handed over are taken.
  await new Promise<void>((r) => (ticked = r))
  clearInterval(ticker)
  for (const e of observer.takeRecords()) longestTaskMs = Math.max(longestTaskMs, e.duration)
  observer.disconnect()
  const etags = Object.values(journal.get(key)?.parts ?? {})
  return { fileId: file.fileId, digest, ms, longestTaskMs, longestGapMs, progressReports, etags }
}

export type PutOutcome = { etag: string } | { name: string; status: number; message: string }

async function put(
  url: string,
  size: number,
  how: { preAborted?: boolean; abortAfterMs?: number; timeoutMs?: number },
): Promise<PutOutcome> {
  const ctl = new AbortController()
  if (how.preAborted) ctl.abort()
  if (how.abortAfterMs !== undefined) setTimeout(() => ctl.abort(), how.abortAfterMs)
  try {
    return await xhrTransport.put(url, randomData(size), { signal: ctl.signal, ...(how.timeoutMs ? { timeoutMs: how.timeoutMs } : {}) })
  } catch (err) {
    const e = err as PartFailed
    return { name: e.name, status: e.status, message: e.message }
  }
}

;(globalThis as unknown as { uploadPage: unknown }).uploadPage = { prepare, upload, put }
