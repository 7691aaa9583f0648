// Resumable uploads: the server opens an upload cut into parts, the parts go up in parallel to short-
// lived URLs, every confirmed part is journalled, and a later run sends only what is missing.
import type { CallOptions, Caller } from '@/platform/api/client'
import type { PartUrlsAnswer, UploadedFile, UploadOpenAnswer } from '@/platform/api/contract/files'
import { ApiError } from '@/platform/api/errors'
import { uploadsResource, type UploadsResource } from '@/platform/api/resources/uploads'
import { sleep, withDeadline } from '@/shared/lib/deadline'
import { ATTEMPTS_PER_PART, COMPLETIONS, PROGRESS_INTERVAL_MS, REQUEST_TIMEOUT_MS, STALL_MS, URL_BATCH, URL_MARGIN_MS } from './constants'
import { DirectUploadUnavailable, PartFailed, UploadCancelled, UploadInterrupted } from './errors'
import {
  confirmedBytes,
  fingerprintOf,
  isResumable,
  missingParts,
  partLength,
  type UploadJournal,
  type UploadJournalEntry,
} from './journal'
import { Pace, type PaceSettings } from './pace'

/** The data of a file, read in slices. */
export interface UploadSource {
  size: number
  read(start: number, end: number): Promise<Uint8Array>
  /** The same slice as a Blob, when the data are a Blob: sent without copying them into the page. */
  slice?(start: number, end: number): Blob
  close(): void
}

export interface PutOptions {
  signal?: AbortSignal
  timeoutMs?: number
  /** Bytes of the body sent so far. */
  onProgress?: (sent: number) => void
}

/** Sends one part's bytes to its URL; fails with `PartFailed`. */
export interface UploadTransport {
  put(url: string, body: Uint8Array | Blob, options: PutOptions): Promise<{ etag: string }>
}

export interface UploadInput {
  source: UploadSource
  name: string
  mime: string
}

export type ProgressListener = (key: string, fraction: number | null) => void

export interface UploadManagerOptions extends Partial<PaceSettings> {
  attemptsPerPart?: number
  stallMs?: number
  urlBatch?: number
  requestTimeoutMs?: number
  now?: () => number
  random?: () => number
  /** Applied to each part's bytes before it is sent. */
  transform?: (bytes: Uint8Array, partNumber: number) => Uint8Array | Promise<Uint8Array>
}

interface Run {
  ctl: AbortController
  promise: Promise<UploadedFile>
}

function isMissingAnswer(err: unknown): number[] | null {
  if (!(err instanceof ApiError) || err.status !== 409) return null
  const missing = err.detail.missing
  if (!Array.isArray(missing) || missing.length === 0) return null
  return missing.every((n) => Number.isSafeInteger(n) && n > 0) ? (missing as number[]) : null
}

/** Resolves in a later task of the event loop, after the work queued before it. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

/** A cached part URL and the time until which it is used. */
interface CachedUrl {
  url: string
  until: number
}

/** Part URLs in batches, one request at a time; a URL just fetched serves the attempt it was fetched for. */
class PartUrls {
  private readonly cache = new Map<number, CachedUrl>()
  private pending: Promise<unknown> | null = null

  constructor(
    private readonly fetchUrls: (parts: number[]) => Promise<PartUrlsAnswer>,
    private readonly unsent: () => number[],
    private readonly now: () => number,
    private readonly batch: number,
  ) {}

  drop(n: number): void {
    this.cache.delete(n)
  }

  private usable(n: number): string | null {
    const hit = this.cache.get(n)
    return hit && hit.until > this.now() ? hit.url : null
  }

  async get(n: number): Promise<string> {
    for (;;) {
      const hit = this.usable(n)
      if (hit) return hit
      if (!this.pending) break
      const asked = this.pending
      await asked.catch(() => {})
      if (this.pending === asked) this.pending = null
    }
    const wanted = [n, ...this.unsent().filter((p) => p !== n && !this.usable(p))].slice(0, this.batch)
    const askedAt = this.now()
    const request = this.fetchUrls(wanted)
    this.pending = request
    let answer: PartUrlsAnswer
    try {
      answer = await request
    } finally {
      if (this.pending === request) this.pending = null
    }
    const lifetime = 1000 * (Number(answer.expiresInSec) || 0)
    const until = askedAt + lifetime - Math.min(URL_MARGIN_MS, lifetime / 2)
    let mine: string | null = null
    for (const p of Array.isArray(answer.parts) ? answer.parts : []) {
      if (!p || typeof p.url !== 'string' || !Number.isSafeInteger(p.partNumber)) continue
      this.cache.set(p.partNumber, { url: p.url, until })
      if (p.partNumber === n) mine = p.url
    }
    if (mine === null) throw new Error(`no URL for part ${n}`)
    return mine
  }
}

/** Confirmed bytes plus the partial bytes of the parts in flight, reported as a fraction. */
class Meter {
  private confirmed: number
  private readonly partial = new Map<number, number>()
  private last = -Infinity

  constructor(
    private readonly size: number,
    confirmed: number,
    private readonly emit: (fraction: number) => void,
    private readonly now: () => number,
  ) {
    this.confirmed = confirmed
  }

  progress(n: number, bytes: number): void {
    this.partial.set(n, bytes)
    this.report(false)
  }

  reset(n: number): void {
    this.partial.delete(n)
  }

  confirm(n: number, bytes: number): void {
    this.partial.delete(n)
    this.confirmed += bytes
    this.report(true)
  }

  report(force: boolean): void {
    const now = this.now()
    if (!force && now - this.last < PROGRESS_INTERVAL_MS) return
    this.last = now
    let sum = this.confirmed
    for (const b of this.partial.values()) sum += b
    this.emit(Math.min(1, sum / this.size))
  }
}

export class UploadManager {
  private readonly runs = new Map<string, Run>()
  private readonly listeners = new Set<ProgressListener>()
  private readonly now: () => number
  private readonly random: () => number
  private readonly attempts: number
  private readonly stallMs: number
  private readonly batch: number
  private readonly requestTimeoutMs: number
  private readonly uploads: UploadsResource

  constructor(
    api: Pick<Caller, 'call'>,
    private readonly transport: UploadTransport,
    readonly journal: UploadJournal,
    private readonly options: UploadManagerOptions = {},
  ) {
    this.uploads = uploadsResource(api)
    this.now = options.now ?? Date.now
    this.random = options.random ?? Math.random
    this.attempts = options.attemptsPerPart ?? ATTEMPTS_PER_PART
    this.stallMs = options.stallMs ?? STALL_MS
    this.batch = options.urlBatch ?? URL_BATCH
    this.requestTimeoutMs = options.requestTimeoutMs ?? REQUEST_TIMEOUT_MS
  }

  subscribe(listener: ProgressListener): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  /** One run per key: a second call while a run goes answers the same promise. */
  upload(key: string, input: UploadInput): Promise<UploadedFile> {
    const running = this.runs.get(key)
    if (running) return running.promise
    const ctl = new AbortController()
    const run: Run = { ctl, promise: Promise.resolve(null as unknown as UploadedFile) }
    run.promise = this.execute(key, input, ctl.signal).finally(() => {
      if (this.runs.get(key) === run) this.runs.delete(key)
      this.emit(key, null)
    })
    this.runs.set(key, run)
    return run.promise
  }

  /** Aborts the run and waits for its end, aborts the unfinished server upload, removes the entry. */
  async cancel(key: string): Promise<void> {
    const run = this.runs.get(key)
    if (run) {
      run.ctl.abort(new UploadCancelled())
      await run.promise.catch(() => {})
    }
    await this.journal.load()
    const entry = this.journal.get(key)
    if (!entry) return
    if (!entry.file) await this.abortOnServer(entry.uploadId)
    await this.journal.remove(key)
  }

  /** Removes the entry once its message was sent. */
  async forget(key: string): Promise<void> {
    await this.journal.load()
    await this.journal.remove(key)
  }

  async retainOnly(keys: Iterable<string>): Promise<void> {
    await this.journal.load()
    const keep = new Set(keys)
    const gone = this.journal.all().filter((e) => !keep.has(e.key))
    await Promise.all(gone.map((e) => this.cancel(e.key)))
  }

  async cancelAll(): Promise<void> {
    await this.journal.load()
    const keys = new Set([...this.runs.keys(), ...this.journal.all().map((e) => e.key)])
    await Promise.all([...keys].map((k) => this.cancel(k)))
  }

  private emit(key: string, fraction: number | null): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(key, fraction)
      } catch {
        // a listener's failure is its own
      }
    }
  }

  /** A control request bounded by the time-out and by the run's cancellation. */
  private request<T>(send: (options: CallOptions) => Promise<T>, signal?: AbortSignal): Promise<T> {
    return withDeadline(this.requestTimeoutMs, (s) => send({ signal: s }), signal)
  }

  private abortOnServer(uploadId: string): Promise<void> {
    return this.request((o) => this.uploads.abort(uploadId, o)).then(
      () => {},
      () => {},
    )
  }

  private async execute(key: string, input: UploadInput, signal: AbortSignal): Promise<UploadedFile> {
    try {
      await this.journal.load()
      let entry = this.journal.get(key)
      const fingerprint = fingerprintOf({ size: input.source.size, mime: input.mime, name: input.name })
      if (entry && (entry.fingerprint !== fingerprint || !isResumable(entry, this.now()))) {
        if (!entry.file) void this.abortOnServer(entry.uploadId)
        await this.journal.remove(key)
        entry = undefined
      }
      if (entry?.file) return entry.file
      let reopened = false
      for (;;) {
        entry ??= await this.open(key, input, fingerprint, signal)
        try {
          return await this.sendAndComplete(entry, input.source, signal)
        } catch (err) {
          if (reopened || signal.aborted || !(err instanceof ApiError) || err.status !== 404) throw err
          reopened = true
          await this.journal.remove(key)
          entry = undefined
        }
      }
    } catch (err) {
      if (signal.aborted) throw new UploadCancelled()
      throw err
    }
  }

  private async open(key: string, input: UploadInput, fingerprint: string, signal: AbortSignal): Promise<UploadJournalEntry> {
    const size = input.source.size
    let answer: UploadOpenAnswer
    try {
      answer = await this.request((o) => this.uploads.open({ size, mime: input.mime, name: input.name }, o), signal)
    } catch (err) {
      if (err instanceof ApiError && (err.status === 404 || err.status === 415)) throw new DirectUploadUnavailable(err.status)
      throw err
    }
    // The resource has checked the members' types; the parts must also add up to this file.
    const { uploadId, partSize, partCount } = answer
    const expiresAt = Date.parse(answer.expiresAt)
    if (partCount !== Math.ceil(size / partSize)) throw new Error("the server's upload does not fit the file")
    await this.journal.begin({ key, fingerprint, uploadId, size, partSize, partCount, expiresAt })
    return this.journal.get(key)!
  }

  private async sendAndComplete(entry: UploadJournalEntry, source: UploadSource, signal: AbortSignal): Promise<UploadedFile> {
    const key = entry.key
    for (let round = 1; ; round++) {
      await this.sendMissing(key, source, signal)
      if (signal.aborted) throw new UploadCancelled()
      let file: UploadedFile
      try {
        file = await this.request((o) => this.uploads.complete(entry.uploadId, o), signal)
      } catch (err) {
        const missing = isMissingAnswer(err)
        if (missing && round < COMPLETIONS && !signal.aborted) {
          await this.journal.forgetParts(key, missing)
          continue
        }
        throw err
      }
      if (signal.aborted) throw new UploadCancelled()
      await this.journal.finish(key, file)
      return file
    }
  }

  private sendMissing(key: string, source: UploadSource, signal: AbortSignal): Promise<void> {
    if (signal.aborted) return Promise.reject(new UploadCancelled())
    const entry = this.journal.get(key)!
    const queue = missingParts(entry)
    if (queue.length === 0) return Promise.resolve()

    const pace = new Pace(this.options, this.random)
    const inFlight = new Set<number>()
    const stop = new AbortController()
    const onCancel = () => stop.abort(signal.reason)
    signal.addEventListener('abort', onCancel)
    const urls = new PartUrls(
      (parts) => this.request((o) => this.uploads.partUrls(entry.uploadId, parts, o), stop.signal),
      () => missingParts(this.journal.get(key) ?? entry),
      this.now,
      this.batch,
    )
    const meter = new Meter(entry.size, confirmedBytes(entry), (f) => this.emit(key, f), this.now)
    meter.report(true)

    return new Promise<void>((resolve, reject) => {
      let failed = false
      const finish = (err?: unknown) => {
        signal.removeEventListener('abort', onCancel)
        if (err === undefined) resolve()
        else reject(err)
      }
      const pump = () => {
        if (failed) return
        while (inFlight.size < pace.concurrency && queue.length > 0) {
          const n = queue.shift()!
          inFlight.add(n)
          this.sendPart(entry, n, source, pace, urls, meter, stop.signal).then(
            () => {
              inFlight.delete(n)
              if (failed) return
              if (queue.length === 0 && inFlight.size === 0) finish()
              else pump()
            },
            (err: unknown) => {
              inFlight.delete(n)
              if (failed) return
              failed = true
              stop.abort(err)
              finish(signal.aborted ? new UploadCancelled() : err)
            },
          )
        }
      }
      pump()
    })
  }

  private async sendPart(
    entry: UploadJournalEntry,
    n: number,
    source: UploadSource,
    pace: Pace,
    urls: PartUrls,
    meter: Meter,
    stop: AbortSignal,
  ): Promise<void> {
    const length = partLength(entry, n)
    const start = (n - 1) * entry.partSize
    // Cutting a part out of an in-memory Blob can take the page's thread tens of milliseconds: each part
    // is cut in a task of its own, so that the parts started together do not add up to one long task.
    await nextTask()
    if (stop.aborted) throw new UploadCancelled()
    let body: Uint8Array | Blob
    if (!this.options.transform && source.slice) {
      body = source.slice(start, start + length)
    } else {
      body = await source.read(start, start + length)
      if (this.options.transform) body = await this.options.transform(body, n)
    }
    const got = body instanceof Uint8Array ? body.length : body.size
    if (got !== length) throw new Error(`part ${n} is ${got} bytes, expected ${length}`)

    for (let attempt = 1; ; attempt++) {
      if (stop.aborted) throw new UploadCancelled()
      try {
        const url = await urls.get(n)
        const started = this.now()
        const { etag } = await this.putWithStall(url, body, pace.timeoutFor(length), stop, (sent) => meter.progress(n, sent))
        pace.partSent(length, this.now() - started)
        await this.journal.confirmPart(entry.key, n, etag ?? '')
        meter.confirm(n, length)
        return
      } catch (err) {
        if (stop.aborted) throw new UploadCancelled()
        if (err instanceof ApiError && err.status !== 429 && err.status < 500) throw err
        meter.reset(n)
        pace.partFailed()
        if (err instanceof PartFailed && err.status === 403) urls.drop(n)
        if (attempt >= this.attempts) {
          const status = err instanceof PartFailed || err instanceof ApiError ? err.status : 0
          throw new UploadInterrupted(status || undefined)
        }
        try {
          await sleep(pace.retryDelay(attempt), stop)
        } catch {
          throw new UploadCancelled()
        }
      }
    }
  }

  /** One PUT; after its first progress event, a silence of `stallMs` aborts it. */
  private putWithStall(
    url: string,
    bytes: Uint8Array | Blob,
    timeoutMs: number,
    stop: AbortSignal,
    onProgress: (sent: number) => void,
  ): Promise<{ etag: string }> {
    const attempt = new AbortController()
    const onStop = () => attempt.abort(stop.reason)
    stop.addEventListener('abort', onStop)
    let stall: ReturnType<typeof setTimeout> | undefined
    const progress = (sent: number) => {
      clearTimeout(stall)
      stall = setTimeout(() => attempt.abort(new PartFailed(0, 'timeout')), this.stallMs)
      onProgress(sent)
    }
    return this.transport.put(url, bytes, { signal: attempt.signal, timeoutMs, onProgress: progress }).finally(() => {
      clearTimeout(stall)
      stop.removeEventListener('abort', onStop)
    })
  }
}
