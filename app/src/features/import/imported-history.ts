// Imported lines of a chat, kept in the MLS device's encrypted history under a chat id of their own
// ("whatsapp:" and the chat's id): never sent anywhere, shown above the chat's own messages.
//
// Sequence numbers: the first import of a chat starts high (FIRST_SEQ), newer lines of a later import
// are numbered upwards from the newest stored line, and older lines (a longer export imported after a
// shorter one) downwards from the oldest, so that the stored order is always the time order and each
// page of the history reads back in order.
import { decodeUtf8Strict, utf8 } from '@/shared/lib/bytes'
import type { HistoryEntry } from '@/platform/mls/types'
import type { ParsedMessage, ParseResult } from './parse'

/** The history chat id of a chat's imported lines. */
export const importedChatId = (chatId: string) => `whatsapp:${chatId}`

/** Where the first import of a chat starts: far enough up that older history fits below it. */
export const FIRST_SEQ = 2 ** 40

/** Progress is reported after this many stored lines (and at the end). */
export const PROGRESS_STEP = 200

/** Records sent to the device before the first answer is waited for. */
const IN_FLIGHT = 32

/**
 * Stored lines read at each end of a chat's stored run when an import starts. A failed import stops
 * sending at its first failure, but the records already sent may still be stored: the lines it could
 * not store lie among the last IN_FLIGHT below the newest stored line (or above the oldest, for older
 * lines), and are found there.
 */
const NEAR_END = 2 * IN_FLIGHT

/** An imported line as read back. */
export interface ImportedLine {
  seq: number
  /** The wall-clock time of the export, encoded as UTC (show it in UTC). */
  sentAtMs: number
  sender: string | null
  text: string
  mine: boolean
  media?: { name: string | null }
  edited?: true
  deleted?: true
}

/** What an import did. */
export interface ImportOutcome {
  /** Lines stored now (newer and older ones). */
  added: number
  /** Lines of the export that were stored before. */
  alreadyThere: number
  /** Of the added lines, those older than every line stored before (0 on a first import). */
  older: number
}

/** The two operations of the MLS device that the store needs (`core_record` and `core_history`). */
export interface HistoryDevice {
  record(
    chatId: string,
    seq: number,
    kind: 'message',
    senderUserId: null,
    senderDeviceId: null,
    sentAtMs: number,
    body: Uint8Array,
  ): Promise<boolean>
  history(chatId: string, beforeSeq: number | null, limit: number): Promise<HistoryEntry[]>
}

/** The stored body of a line: UTF-8 JSON, optional members only when set. */
export function encodeLine(m: ParsedMessage, mine: boolean): Uint8Array {
  const line: Record<string, unknown> = { v: 1, t: 'whatsapp', from: m.sender, text: m.text, mine }
  if (m.media) line.media = { name: m.media.name }
  if (m.edited) line.edited = true
  if (m.deleted) line.deleted = true
  return utf8(JSON.stringify(line))
}

/** A stored entry read back as a line, or null when its body is not an imported line. */
export function decodeLine(entry: Pick<HistoryEntry, 'seq' | 'sentAtMs' | 'body'>): ImportedLine | null {
  const text = decodeUtf8Strict(entry.body)
  if (text === null) return null
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (typeof value !== 'object' || value === null) return null
  const o = value as Record<string, unknown>
  if (o.v !== 1 || o.t !== 'whatsapp' || typeof o.text !== 'string') return null
  const line: ImportedLine = {
    seq: entry.seq,
    sentAtMs: entry.sentAtMs,
    sender: typeof o.from === 'string' ? o.from : null,
    text: o.text,
    mine: o.mine === true,
  }
  if (o.media !== undefined && o.media !== null) {
    const name = (o.media as { name?: unknown }).name
    line.media = { name: typeof name === 'string' ? name : null }
  }
  if (o.edited === true) line.edited = true
  if (o.deleted === true) line.deleted = true
  return line
}

type Comparable = Pick<ParsedMessage, 'sentAtMs' | 'sender' | 'text'> & { media?: unknown }

const sameLine = (a: Comparable, b: Comparable) =>
  a.sentAtMs === b.sentAtMs && a.sender === b.sender && a.text === b.text && (a.media !== undefined) === (b.media !== undefined)

/**
 * The index from which the parsed messages are newer than the newest stored line: after the last one
 * equal to it, else the first one later than it; 0 with nothing stored.
 */
function newerFrom(newest: Comparable | null, messages: readonly ParsedMessage[]): number {
  if (!newest) return 0
  for (let i = messages.length - 1; i >= 0; i--) if (sameLine(messages[i]!, newest)) return i + 1
  const later = messages.findIndex((m) => m.sentAtMs > newest.sentAtMs)
  return later < 0 ? messages.length : later
}

/** The parsed messages not stored yet after the newest stored line (all of them with nothing stored). */
export function newSince(newest: Comparable | null, messages: readonly ParsedMessage[]): ParsedMessage[] {
  return messages.slice(newerFrom(newest, messages))
}

/**
 * The number of parsed messages, among the first `before`, that are older than the oldest stored
 * line: those before the first one equal to it, else those earlier than it.
 */
function olderUntil(oldest: Comparable | null, messages: readonly ParsedMessage[], before: number): number {
  if (!oldest) return 0
  for (let i = 0; i < before; i++) if (sameLine(messages[i]!, oldest)) return i
  let n = 0
  while (n < before && messages[n]!.sentAtMs < oldest.sentAtMs) n++
  return n
}

/** A line to record at its sequence number. */
export interface Job {
  seq: number
  message: ParsedMessage
}

/**
 * Where the stored lines near one end of the stored run stand among the parsed messages: the index of
 * the message that is the end line (`endSeq`), found among `candidates` (the messages equal to it, the
 * likeliest first) as the one whose neighbours are the stored neighbours, each at the same distance;
 * and the lines missing between the stored ones there, with their sequence numbers. Null when no
 * candidate lines up with every stored line read.
 */
function lineUp(
  near: readonly Pick<HistoryEntry, 'seq' | 'sentAtMs' | 'body'>[],
  endSeq: number,
  messages: readonly ParsedMessage[],
  candidates: Iterable<number>,
): { index: number; missing: Job[] } | null {
  const stored: { seq: number; line: Comparable }[] = []
  for (const entry of near) {
    const line = decodeLine(entry)
    if (!line) return null
    stored.push({ seq: entry.seq, line })
  }
  for (const index of candidates) {
    const at = (seq: number) => messages[index + seq - endSeq]
    if (!stored.every(({ seq, line }) => at(seq) !== undefined && sameLine(at(seq)!, line))) continue
    const seqs = new Set(stored.map((e) => e.seq))
    let low = endSeq
    let high = endSeq
    for (const seq of seqs) {
      low = Math.min(low, seq)
      high = Math.max(high, seq)
    }
    const missing: Job[] = []
    for (let seq = low + 1; seq < high; seq++) if (!seqs.has(seq) && at(seq)) missing.push({ seq, message: at(seq)! })
    return { index, missing }
  }
  return null
}

/** The indices of the messages equal to a line, from the last (or from the first). */
function* equalTo(line: Comparable, messages: readonly ParsedMessage[], fromLast: boolean): Generator<number> {
  if (fromLast) {
    for (let i = messages.length - 1; i >= 0; i--) if (sameLine(messages[i]!, line)) yield i
  } else {
    for (let i = 0; i < messages.length; i++) if (sameLine(messages[i]!, line)) yield i
  }
}

/** One entry of the stored history, as the device answers it. */
type StoredEntry = Pick<HistoryEntry, 'seq' | 'sentAtMs' | 'body'>

/** The ends of a chat's stored run, read from the device, that an import lines the export up with. */
export interface StoredEnds {
  newestSeq: number
  /** Up to NEAR_END entries from the newest one down (the newest first). */
  nearNewest: StoredEntry[]
  oldest: StoredEntry
  /** Up to NEAR_END entries from above the oldest one down to it; none when the oldest cannot be read. */
  nearOldest: StoredEntry[]
}

/** Where an export stands against the stored lines: what to store, and where. */
export interface ImportPlan {
  /** Messages in the export. */
  count: number
  /** Lines an earlier import left out between stored ones. */
  missing: Job[]
  /** The first messages, older than every stored line. */
  olderCount: number
  /** The sequence number the oldest of them goes to. */
  olderSeq: number
  /** The index of the first message newer than every stored line, and its sequence number. */
  from: number
  fromSeq: number
}

/** What an import will do, in numbers: lines to store, of them the older ones, and the export's size. */
export interface PlanCounts {
  total: number
  older: number
  count: number
}

export const planCounts = (plan: ImportPlan): PlanCounts => ({
  total: plan.missing.length + plan.olderCount + (plan.count - plan.from),
  older: plan.olderCount,
  count: plan.count,
})

/** Lines the export up with the stored ends (none stored: every message is new). */
export function planImport(ends: StoredEnds | null, messages: readonly ParsedMessage[]): ImportPlan {
  const count = messages.length
  if (!ends) return { count, missing: [], olderCount: 0, olderSeq: 0, from: 0, fromSeq: FIRST_SEQ }
  const { newestSeq, nearNewest } = ends
  const oldestSeq = ends.oldest.seq
  const newest = decodeLine(nearNewest[0]!)
  if (!newest) throw new Error('the newest imported line cannot be read')
  const oldest = oldestSeq === newestSeq ? newest : decodeLine(ends.oldest)
  // Each end of the stored run lined up with the export, and the lines an import that failed there
  // left out; else the last message equal to the newest line (the first equal to the oldest).
  const top = lineUp(nearNewest, newestSeq, messages, equalTo(newest, messages, true))
  const from = top ? top.index + 1 : newerFrom(newest, messages)
  const bottom = oldest ? lineUp(ends.nearOldest, oldestSeq, messages, equalTo(oldest, messages, false)) : null
  const olderCount = bottom && bottom.index <= from ? bottom.index : olderUntil(oldest, messages, from)
  const bySeq = new Map<number, Job>()
  for (const job of [...(top?.missing ?? []), ...(bottom?.missing ?? [])]) bySeq.set(job.seq, job)
  if (olderCount >= oldestSeq) throw new Error('no room below the imported lines')
  return { count, missing: [...bySeq.values()], olderCount, olderSeq: oldestSeq - olderCount, from, fromSeq: newestSeq + 1 }
}

/** Lines recorded at a time: one batch is built, handed over and stored before the next. */
export const JOB_BATCH = 1000

/**
 * The lines of a plan in the order they are stored, in batches of at most `size`: first the lines an
 * earlier import left out between stored ones (until they are stored, the ends of the stored run stay
 * where they are, and the next import finds them again); then the older lines, newest first, going
 * downwards from the oldest stored one, so that an import that stops halfway leaves an unbroken run
 * that the next import continues from; then the newer lines, oldest first.
 */
export function* planBatches(plan: ImportPlan, messages: readonly ParsedMessage[], size = JOB_BATCH): Generator<Job[]> {
  for (let i = 0; i < plan.missing.length; i += size) yield plan.missing.slice(i, i + size)
  for (let end = plan.olderCount; end > 0; end -= size) {
    const batch: Job[] = []
    for (let i = end - 1; i >= Math.max(0, end - size); i--) batch.push({ seq: plan.olderSeq + i, message: messages[i]! })
    yield batch
  }
  for (let start = plan.from; start < plan.count; start += size) {
    const batch: Job[] = []
    for (let i = start; i < Math.min(plan.count, start + size); i++)
      batch.push({ seq: plan.fromSeq + i - plan.from, message: messages[i]! })
    yield batch
  }
}

/**
 * The messages an import stores, wherever they are kept: the plan against the stored ends first, then
 * its lines batch by batch (`planBatches`). The page's import never needs every message at once.
 */
export interface ImportSource {
  plan(ends: StoredEnds | null): Promise<PlanCounts>
  batches(): AsyncIterable<Job[]>
}

/** An import source over messages held in memory. */
export function messagesSource(messages: readonly ParsedMessage[]): ImportSource {
  let plan: ImportPlan | null = null
  return {
    plan: async (ends) => planCounts((plan = planImport(ends, messages))),
    async *batches() {
      if (!plan) throw new Error('no plan')
      yield* planBatches(plan, messages)
    },
  }
}

/**
 * Records lines at their sequence numbers, a few requests at once, sent in the given order; `counted`
 * is called for each line the device stored as new. After a failure nothing more is sent.
 */
async function recordAll(
  device: HistoryDevice,
  chatId: string,
  jobs: Iterable<{ seq: number; message: ParsedMessage }>,
  me: string | null,
  counted: () => void,
): Promise<void> {
  const iterator = jobs[Symbol.iterator]()
  let failure: { error: unknown } | null = null
  const worker = async () => {
    for (;;) {
      if (failure) return
      const next = iterator.next()
      if (next.done) return
      const { seq, message } = next.value
      const mine = me !== null && message.sender === me
      try {
        if (await device.record(chatId, seq, 'message', null, null, message.sentAtMs, encodeLine(message, mine))) counted()
      } catch (error) {
        // No further line is sent; those already sent are waited for.
        failure ??= { error }
      }
    }
  }
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker))
  if (failure) throw (failure as { error: unknown }).error
}

export type ImportProgress = (done: number, total: number) => void

export class ImportedHistory {
  private readonly listeners = new Set<(chatId: string) => void>()
  private readonly running = new Map<string, Promise<unknown>>()

  constructor(private readonly device: HistoryDevice) {}

  /** Up to `limit` lines before `beforeSeq` (the newest without it), oldest first; unreadable ones left out. */
  async page(chatId: string, limit: number, beforeSeq?: number | null): Promise<ImportedLine[]> {
    const entries = await this.device.history(importedChatId(chatId), beforeSeq ?? null, limit)
    const lines: ImportedLine[] = []
    for (const e of entries) {
      if (e.kind !== 'message') continue
      const line = decodeLine(e)
      if (line) lines.push(line)
    }
    return lines.reverse()
  }

  /** Told the chat id whenever an import stored lines of it. */
  subscribe(listener: (chatId: string) => void): () => void {
    this.listeners.add(listener)
    return () => void this.listeners.delete(listener)
  }

  /**
   * Stores what the parsed export (or a source of its messages) holds beyond the chat's stored lines.
   * Imports of one chat run one after the other. `me` is the export's sender who is this user (their lines are "mine").
   */
  import(
    chatId: string,
    parsed: ParseResult | ImportSource,
    me: string | null,
    onProgress: ImportProgress = () => {},
  ): Promise<ImportOutcome> {
    const source = 'messages' in parsed ? messagesSource(parsed.messages) : parsed
    const before = this.running.get(chatId) ?? Promise.resolve()
    const run = before.catch(() => {}).then(() => this.importNow(chatId, source, me, onProgress))
    const tail = run.catch(() => {})
    this.running.set(chatId, tail)
    void tail.then(() => {
      if (this.running.get(chatId) === tail) this.running.delete(chatId)
    })
    return run
  }

  /** The stored line with the smallest sequence number, found by halving (the history pages newest first). */
  private async oldestStored(history: string, newestSeq: number): Promise<HistoryEntry | null> {
    // The smallest bound below which an entry exists is one above the oldest entry.
    let lo = 1
    let hi = newestSeq + 1
    let found: HistoryEntry | null = null
    while (lo < hi) {
      const mid = Math.floor((lo + hi) / 2)
      const [entry] = await this.device.history(history, mid, 1)
      if (entry) {
        found = entry
        hi = entry.seq + 1
      } else lo = mid + 1
    }
    return found
  }

  private async importNow(chatId: string, source: ImportSource, me: string | null, onProgress: ImportProgress): Promise<ImportOutcome> {
    const history = importedChatId(chatId)
    const nearNewest = await this.device.history(history, null, NEAR_END)
    const newestEntry = nearNewest[0]
    let ends: StoredEnds | null = null
    if (newestEntry) {
      const oldest = (await this.oldestStored(history, newestEntry.seq)) ?? newestEntry
      // A stored line that cannot be read is no anchor: the times of its neighbours are not known.
      if (!decodeLine(newestEntry)) throw new Error('the newest imported line cannot be read')
      const readable = oldest.seq === newestEntry.seq || decodeLine(oldest) !== null
      const nearOldest = readable ? await this.device.history(history, oldest.seq + NEAR_END, NEAR_END) : []
      ends = { newestSeq: newestEntry.seq, nearNewest, oldest, nearOldest }
    }
    const { total, older, count } = await source.plan(ends)

    let added = 0
    const counted = () => {
      added++
      if (added % PROGRESS_STEP === 0) onProgress(added, total)
    }
    onProgress(0, total)
    try {
      // Each batch is stored before the next is asked for; after a failure nothing more is sent.
      for await (const jobs of source.batches()) await recordAll(this.device, history, jobs, me, counted)
    } finally {
      if (added > 0) for (const listener of [...this.listeners]) listener(chatId)
    }
    onProgress(added, total)
    return { added, alreadyThere: count - total, older }
  }
}

/** The store over a running device, as the app state creates it. */
export function createImportedHistory(device: unknown): ImportedHistory | null {
  const d = device as Partial<HistoryDevice> | null
  if (!d || typeof d.record !== 'function' || typeof d.history !== 'function') return null
  return new ImportedHistory(d as HistoryDevice)
}
