// The import screen's view model: reading a picked file into a preview, the choices it offers (who is
// "me", which chat), and the screen's states as one reducer.
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { StringKey } from '@/shared/texts/keys'
import { ExportFileProblem, pickedBytes, type PickedDocument } from './export-file'
import { exportMessageBatches, previewExport, type ExportPreview } from './export-reader'
import { messagesSource, type ImportOutcome, type ImportSource } from './imported-history'
import { IMPORT_WORKER_PATH, type WorkerAnswer, type WorkerRequest } from './import-worker-protocol'
import { chatNameFromFileName, type ParsedMessage } from './parse'
import { nextSlice } from './slices'

/** The file banner of a reading failure. */
export function problemKey(err: unknown): StringKey {
  if (err instanceof ExportFileProblem)
    return err.reason === 'too_big' ? 'waTooBig' : err.reason === 'no_chat_in_zip' ? 'waNoChatInZip' : 'waNotAChat'
  return 'waNotAChat'
}

/** The worker could not be started or stopped answering: the reading is done on the page instead. */
class WorkerUnavailable extends Error {}

/** A worker of its own that answers one request at a time; ended by `end`. */
class WorkerSession {
  private readonly worker: Worker
  private waiting: { resolve(answer: WorkerAnswer): void; reject(err: unknown): void } | null = null

  constructor() {
    try {
      this.worker = new Worker(IMPORT_WORKER_PATH)
    } catch (err) {
      throw new WorkerUnavailable(String(err))
    }
    this.worker.onmessage = (event: MessageEvent<WorkerAnswer>) => {
      const answer = event.data
      if (answer.kind === 'problem') this.settle(new ExportFileProblem(answer.reason ?? 'unreadable'))
      else this.settle(null, answer)
    }
    this.worker.onerror = (event) => {
      event.preventDefault()
      this.settle(new WorkerUnavailable(event.message || 'the import worker failed'))
    }
  }

  private settle(err: unknown, answer?: WorkerAnswer) {
    const waiting = this.waiting
    this.waiting = null
    if (err) this.end()
    if (!waiting) return
    if (err) waiting.reject(err)
    else waiting.resolve(answer!)
  }

  ask(request: WorkerRequest): Promise<WorkerAnswer> {
    return new Promise((resolve, reject) => {
      this.waiting = { resolve, reject }
      this.worker.postMessage(request)
    })
  }

  end() {
    this.worker.terminate()
  }
}

/** One request to a worker of its own, ended once answered. */
async function askWorker(request: WorkerRequest): Promise<WorkerAnswer> {
  const session = new WorkerSession()
  try {
    return await session.ask(request)
  } finally {
    session.end()
  }
}

/**
 * Runs a reading in the import worker, so that no export, however large or hostile, holds the page's
 * thread; where the page can start no worker, on the page in slices that give its event loop turns.
 */
async function offThePage<T>(inWorker: () => Promise<T>, onPage: () => Promise<T>): Promise<T> {
  if (typeof Worker === 'undefined') return onPage()
  try {
    return await inWorker()
  } catch (err) {
    if (!(err instanceof WorkerUnavailable)) throw err
    console.warn(`import worker unavailable (${err.message}); reading on the page`)
    return onPage()
  }
}

/** An export's preview, read off the page's thread. */
function readPreview(file: Blob): Promise<ExportPreview> {
  return offThePage(
    async () => {
      const answer = await askWorker({ op: 'preview', file })
      if (answer.kind !== 'preview') throw new WorkerUnavailable('no preview')
      return answer.preview
    },
    () => previewExport(file, nextSlice()),
  )
}

/**
 * The messages of a previewed export for the import, read again off the page's thread: the worker
 * keeps them, lines them up with the stored lines and hands over one batch of lines to store at a
 * time, so that the page never holds every message (where no worker can start, they are read on the
 * page in slices and kept there).
 */
function importSource(file: Blob, preview: ExportPreview): ImportSource {
  let session: WorkerSession | null = null
  let onPage: ImportSource | null = null
  return {
    plan: (ends) =>
      offThePage(
        async () => {
          const s = new WorkerSession()
          try {
            const answer = await s.ask({ op: 'import', file, dateOrder: preview.dateOrder, ends })
            if (answer.kind !== 'plan') throw new WorkerUnavailable('no plan')
            session = s
            return answer.counts
          } catch (err) {
            s.end()
            throw err
          }
        },
        async () => {
          const messages: ParsedMessage[] = []
          await exportMessageBatches(file, preview.dateOrder, (batch) => messages.push(...batch), nextSlice())
          onPage = messagesSource(messages)
          return onPage.plan(ends)
        },
      ),
    async *batches() {
      if (onPage) return yield* onPage.batches()
      const s = session
      if (!s) throw new Error('the import was not planned')
      // The next batch is asked for while this one is stored, so that the worker builds it meanwhile.
      const ask = () => {
        const answer = s.ask({ op: 'more' })
        answer.catch(() => {})
        return answer
      }
      try {
        let next = ask()
        for (;;) {
          const answer = await next
          if (answer.kind !== 'jobs') return
          next = ask()
          yield answer.jobs
        }
      } finally {
        s.end()
      }
    },
  }
}

/** A picked export that has been read: what the preview shows, and its messages on demand. */
export interface ReadExport {
  preview: ExportPreview
  /** The messages for the import, read again from the file (the preview keeps none but its samples). */
  source(): ImportSource
}

/** A picked document read into its preview, or the banner that says why it cannot be imported. */
export async function readExport(doc: PickedDocument): Promise<{ read: ReadExport } | { problem: StringKey }> {
  try {
    const file = await pickedBytes(doc)
    const preview = await readPreview(file)
    if (preview.count === 0) return { problem: 'waNotAChat' }
    return { read: { preview, source: () => importSource(file, preview) } }
  } catch (err) {
    return { problem: problemKey(err) }
  }
}

/** The chats an export can go to: direct and group chats that are not closed, by title. */
export const chatChoices = (chats: readonly ChatSummary[]): ChatSummary[] =>
  chats.filter((c) => (c.kind === 'direct' || c.kind === 'group') && !c.closed)

/** The chat whose title is the name in the export's file name, or null. */
export function chatForFile(chats: readonly ChatSummary[], fileName: string): string | null {
  const name = chatNameFromFileName(fileName)
  if (name === null) return null
  return chatChoices(chats).find((c) => c.title === name)?.id ?? null
}

export type Busy = { key: 'waReading' } | { key: 'waImporting'; done: number; total: number }
export type Banner = { kind: 'info' | 'error'; key: StringKey; count?: number }

export interface ImportState {
  preview: { fileName: string; read: ReadExport } | null
  /** The export's sender who is this user; null for none of them. */
  me: string | null
  chat: string | null
  busy: Busy | null
  banner: Banner | null
  /** The chat to open after an import. */
  done: string | null
}

export type ImportEvent =
  | { type: 'reading' }
  | { type: 'cancelled' }
  | { type: 'read'; fileName: string; read: ReadExport; chat: string | null }
  | { type: 'unreadable'; key: StringKey }
  | { type: 'me'; me: string | null }
  | { type: 'chat'; chat: string }
  | { type: 'importing'; done: number; total: number }
  | { type: 'imported'; outcome: ImportOutcome }
  | { type: 'failed' }

export const initialImport = (chat: string | null): ImportState => ({ preview: null, me: null, chat, busy: null, banner: null, done: null })

export function reduceImport(state: ImportState, event: ImportEvent): ImportState {
  switch (event.type) {
    case 'reading':
      return { ...state, busy: { key: 'waReading' }, banner: null }
    case 'cancelled':
      return { ...state, busy: null }
    case 'read':
      return { ...state, busy: null, preview: { fileName: event.fileName, read: event.read }, me: null, chat: event.chat, done: null }
    case 'unreadable':
      return { ...state, busy: null, banner: { kind: 'error', key: event.key } }
    case 'me':
      return { ...state, me: event.me }
    case 'chat':
      return { ...state, chat: event.chat }
    case 'importing':
      return { ...state, busy: { key: 'waImporting', done: event.done, total: event.total }, banner: null, done: null }
    case 'imported':
      return {
        ...state,
        busy: null,
        preview: null,
        banner:
          event.outcome.added > 0 ? { kind: 'info', key: 'waDone', count: event.outcome.added } : { kind: 'info', key: 'waNothingNew' },
        done: state.chat,
      }
    case 'failed':
      return { ...state, busy: null, banner: { kind: 'error', key: 'somethingWrong' } }
  }
}
