// The upload journal: for each outbox item with a resumable upload, the server's upload and the parts
// it confirmed, so that an interrupted upload continues with the missing parts after a reload. And the
// seal journal, the per-item records of sealed media (never filled on the desktop).
import type { UploadedFile } from '@/platform/api/contract/files'
import type { JsonStore } from '@/shared/lib/local-store'
import { EXPIRY_MARGIN_MS } from './constants'

export interface UploadJournalEntry {
  /** The outbox item's client id. */
  key: string
  /** "{size}:{mime}:{name}" of the source. */
  fingerprint: string
  uploadId: string
  size: number
  partSize: number
  partCount: number
  /** Ms time at which the server drops the unfinished upload. */
  expiresAt: number
  /** Part number → ETag of the confirmed part ("" when the answer had none). */
  parts: Record<string, string>
  /** The completion answer, once completed. */
  file?: UploadedFile
}

export function fingerprintOf(source: { size: number; mime: string; name: string }): string {
  return `${source.size}:${source.mime}:${source.name}`
}

/** Every part is `partSize` bytes except the last, which holds the rest. */
export function partLength(entry: Pick<UploadJournalEntry, 'size' | 'partSize' | 'partCount'>, n: number): number {
  return n < entry.partCount ? entry.partSize : entry.size - entry.partSize * (n - 1)
}

export function missingParts(entry: Pick<UploadJournalEntry, 'partCount' | 'parts'>): number[] {
  const out: number[] = []
  for (let n = 1; n <= entry.partCount; n++) if (!(String(n) in entry.parts)) out.push(n)
  return out
}

export function confirmedBytes(entry: UploadJournalEntry): number {
  let sum = 0
  for (const n of Object.keys(entry.parts)) sum += partLength(entry, Number(n))
  return sum
}

/** Completed, or unfinished with more than the margin left before the server drops it. */
export function isResumable(entry: UploadJournalEntry, now: number): boolean {
  return entry.file !== undefined || entry.expiresAt - EXPIRY_MARGIN_MS > now
}

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v > 0

/** An entry read back from storage whose numbers fit together; anything else is dropped. */
function isEntry(v: unknown): v is UploadJournalEntry {
  if (typeof v !== 'object' || v === null) return false
  const e = v as Record<string, unknown>
  if (typeof e.key !== 'string' || typeof e.uploadId !== 'string' || typeof e.fingerprint !== 'string') return false
  if (!isCount(e.size) || !isCount(e.partSize) || !isCount(e.partCount) || typeof e.expiresAt !== 'number') return false
  if (e.partCount !== Math.ceil(e.size / e.partSize)) return false
  if (typeof e.parts !== 'object' || e.parts === null) return false
  for (const [n, etag] of Object.entries(e.parts)) {
    const num = Number(n)
    if (!Number.isSafeInteger(num) || num < 1 || num > e.partCount || typeof etag !== 'string') return false
  }
  return e.file === undefined || (typeof e.file === 'object' && e.file !== null)
}

/** Writes snapshots one after another; a failing write is ignored (the state stays in memory). */
class Snapshots<T> {
  private chain: Promise<void> = Promise.resolve()
  constructor(private readonly store: JsonStore<T>) {}
  write(value: T): Promise<void> {
    this.chain = this.chain.then(() => this.store.save(value)).catch(() => {})
    return this.chain
  }
}

export class UploadJournal {
  private entries = new Map<string, UploadJournalEntry>()
  private loading: Promise<void> | null = null
  private readonly snapshots: Snapshots<UploadJournalEntry[]>

  constructor(private readonly store: JsonStore<UploadJournalEntry[]>) {
    this.snapshots = new Snapshots(store)
  }

  /** Reads the store once; a failing load gives an empty journal. */
  load(): Promise<void> {
    this.loading ??= (async () => {
      let stored: unknown
      try {
        stored = await this.store.load()
      } catch {
        stored = null
      }
      if (!Array.isArray(stored)) return
      for (const e of stored) if (isEntry(e) && !this.entries.has(e.key)) this.entries.set(e.key, e)
    })()
    return this.loading
  }

  get(key: string): UploadJournalEntry | undefined {
    return this.entries.get(key)
  }

  all(): UploadJournalEntry[] {
    return [...this.entries.values()]
  }

  begin(entry: Omit<UploadJournalEntry, 'parts' | 'file'>): Promise<void> {
    this.entries.set(entry.key, { ...entry, parts: {} })
    return this.save()
  }

  confirmPart(key: string, n: number, etag: string): Promise<void> {
    const entry = this.entries.get(key)
    if (!entry) return Promise.resolve()
    this.entries.set(key, { ...entry, parts: { ...entry.parts, [String(n)]: etag } })
    return this.save()
  }

  forgetParts(key: string, numbers: readonly number[]): Promise<void> {
    const entry = this.entries.get(key)
    if (!entry) return Promise.resolve()
    const parts = { ...entry.parts }
    for (const n of numbers) delete parts[String(n)]
    this.entries.set(key, { ...entry, parts })
    return this.save()
  }

  finish(key: string, file: UploadedFile): Promise<void> {
    const entry = this.entries.get(key)
    if (!entry) return Promise.resolve()
    this.entries.set(key, { ...entry, file })
    return this.save()
  }

  remove(key: string): Promise<void> {
    if (!this.entries.delete(key)) return Promise.resolve()
    return this.save()
  }

  private save(): Promise<void> {
    return this.snapshots.write(this.all())
  }
}

/** Sealed-media records by client id; on the desktop nothing is ever put into it. */
export class SealJournal<T = unknown> {
  private records: Record<string, T> = {}
  private loading: Promise<void> | null = null
  private readonly snapshots: Snapshots<Record<string, T>>

  constructor(private readonly store: JsonStore<Record<string, T>>) {
    this.snapshots = new Snapshots(store)
  }

  load(): Promise<void> {
    this.loading ??= (async () => {
      try {
        const stored = await this.store.load()
        if (stored && typeof stored === 'object' && !Array.isArray(stored)) this.records = { ...stored, ...this.records }
      } catch {
        // an unreadable journal starts empty
      }
    })()
    return this.loading
  }

  /** The record if loaded, without waiting for the load. */
  peek(key: string): T | undefined {
    return Object.hasOwn(this.records, key) ? this.records[key] : undefined
  }

  async get(key: string): Promise<T | undefined> {
    await this.load()
    return this.peek(key)
  }

  async put(key: string, record: T): Promise<void> {
    await this.load()
    this.records = { ...this.records, [key]: record }
    await this.snapshots.write(this.records)
  }

  async remove(key: string): Promise<void> {
    await this.load()
    if (!Object.hasOwn(this.records, key)) return
    const { [key]: _gone, ...rest } = this.records
    this.records = rest
    await this.snapshots.write(this.records)
  }

  async retainOnly(keys: Iterable<string>): Promise<void> {
    await this.load()
    const keep = new Set(keys)
    const kept = Object.fromEntries(Object.entries(this.records).filter(([k]) => keep.has(k)))
    if (Object.keys(kept).length === Object.keys(this.records).length) return
    this.records = kept
    await this.snapshots.write(this.records)
  }
}
