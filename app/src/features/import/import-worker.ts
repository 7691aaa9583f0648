// The import worker: reads a picked export off the page's thread. A `preview` request is one reading
// of the file (a `File` or `Blob`, handed over without copying its bytes). An `import` request reads
// every message, lines them up with the chat's stored lines and then hands over the lines to store one
// batch at a time, each when the page asks for it, so that the page holds only the batch it stores.
// The page starts a worker for a request and ends it when it is answered.
import { exportMessageBatches, previewExport } from './export-reader'
import type { WorkerAnswer, WorkerRequest } from './import-worker-protocol'
import { ExportFileProblem } from './export-file'
import { planBatches, planCounts, planImport, type Job } from './imported-history'
import type { ParsedMessage } from './parse'

const scope = globalThis as unknown as {
  onmessage: ((event: { data: WorkerRequest }) => void) | null
  postMessage(message: WorkerAnswer): void
}

/** The worker has its own thread: it never needs to give a turn to anything. */
const noPause = { maybePause: async () => {} }

/** The batches of the import being handed over. */
let batches: Iterator<Job[]> | null = null

const answer = async (data: WorkerRequest): Promise<WorkerAnswer> => {
  if (data.op === 'preview') return { kind: 'preview', preview: await previewExport(data.file, noPause) }
  if (data.op === 'import') {
    const messages: ParsedMessage[] = []
    await exportMessageBatches(data.file, data.dateOrder, (batch) => messages.push(...batch), noPause)
    const plan = planImport(data.ends, messages)
    batches = planBatches(plan, messages)
    return { kind: 'plan', counts: planCounts(plan) }
  }
  const next = batches?.next()
  return !next || next.done ? { kind: 'done' } : { kind: 'jobs', jobs: next.value }
}

scope.onmessage = ({ data }) => {
  answer(data).then(
    (a) => scope.postMessage(a),
    (err: unknown) => scope.postMessage({ kind: 'problem', reason: err instanceof ExportFileProblem ? err.reason : null }),
  )
}
