// The import screen's view model: reading a picked file into a preview, the choices it offers (who is
// "me", which chat), and the screen's states as one reducer.
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { StringKey } from '@/shared/texts/keys'
import { ExportFileProblem, pickedBytes, type PickedDocument } from './export-file'
import { exportMessageBatches, previewExport, type ExportPreview } from './export-reader'
import type { ImportOutcome } from './imported-history'
import { IMPORT_WORKER_PATH, type WorkerAnswer, type WorkerRequest } from './import-worker-protocol'
import { chatNameFromFileName, type ParsedMessage, type ParseResult } from './parse'
import { nextSlice } from './slices'

/** The file banner of a reading failure. */
export function problemKey(err: unknown): StringKey {
  if (err instanceof ExportFileProblem)
    return err.reason === 'too_big' ? 'waTooBig' : err.reason === 'no_chat_in_zip' ? 'waNoChatInZip' : 'waNotAChat'
  return 'waNotAChat'
}

/** The worker could not be started or stopped answering: the reading is done on the page instead. */
class WorkerUnavailable extends Error {}

/**
 * One request to a worker of its own, ended once answered. `onAnswer` gets each answer and says
 * whether it was the last.
 */
function askWorker(request: WorkerRequest, onAnswer: (answer: WorkerAnswer) => boolean): Promise<void> {
  return new Promise((resolve, reject) => {
    let worker: Worker
    try {
      worker = new Worker(IMPORT_WORKER_PATH)
    } catch (err) {
      reject(new WorkerUnavailable(String(err)))
      return
    }
    worker.onmessage = (event: MessageEvent<WorkerAnswer>) => {
      const answer = event.data
      if (answer.kind === 'problem') {
        worker.terminate()
        reject(new ExportFileProblem(answer.reason ?? 'unreadable'))
        return
      }
      if (onAnswer(answer)) {
        worker.terminate()
        resolve()
      }
    }
    worker.onerror = (event) => {
      event.preventDefault()
      worker.terminate()
      reject(new WorkerUnavailable(event.message || 'the import worker failed'))
    }
    worker.postMessage(request)
  })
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
      let preview: ExportPreview | null = null
      await askWorker({ op: 'preview', file }, (answer) => {
        if (answer.kind === 'preview') preview = answer.preview
        return true
      })
      if (!preview) throw new WorkerUnavailable('no preview')
      return preview
    },
    () => previewExport(file, nextSlice()),
  )
}

/** Every message of a previewed export, read again off the page's thread, for the import. */
function readMessages(file: Blob, preview: ExportPreview): Promise<ParseResult> {
  const done = (messages: ParsedMessage[]): ParseResult => ({
    messages,
    senders: preview.senders,
    dateOrder: preview.dateOrder,
    shortened: preview.shortened,
  })
  return offThePage(
    async () => {
      const messages: ParsedMessage[] = []
      await askWorker({ op: 'messages', file, dateOrder: preview.dateOrder }, (answer) => {
        if (answer.kind === 'batch') for (const m of answer.messages) messages.push(m)
        return answer.kind === 'done'
      })
      return done(messages)
    },
    async () => {
      const messages: ParsedMessage[] = []
      await exportMessageBatches(file, preview.dateOrder, (batch) => messages.push(...batch), nextSlice())
      return done(messages)
    },
  )
}

/** A picked export that has been read: what the preview shows, and its messages on demand. */
export interface ReadExport {
  preview: ExportPreview
  /** Every message, read again from the file (the preview keeps none but its samples). */
  messages(): Promise<ParseResult>
}

/** A picked document read into its preview, or the banner that says why it cannot be imported. */
export async function readExport(doc: PickedDocument): Promise<{ read: ReadExport } | { problem: StringKey }> {
  try {
    const file = await pickedBytes(doc)
    const preview = await readPreview(file)
    if (preview.count === 0) return { problem: 'waNotAChat' }
    return { read: { preview, messages: () => readMessages(file, preview) } }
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
