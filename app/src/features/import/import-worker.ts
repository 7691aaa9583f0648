// The import worker: reads a picked export off the page's thread. Each request is one reading of the
// file (a `File` or `Blob`, handed over without copying its bytes): its preview, or its messages in
// batches for the import. The page starts a worker for a request and ends it when it is answered.
import { exportMessageBatches, previewExport } from './export-reader'
import type { WorkerAnswer, WorkerRequest } from './import-worker-protocol'
import { ExportFileProblem } from './export-file'

const scope = globalThis as unknown as {
  onmessage: ((event: { data: WorkerRequest }) => void) | null
  postMessage(message: WorkerAnswer): void
}

/** The worker has its own thread: it never needs to give a turn to anything. */
const noPause = { maybePause: async () => {} }

scope.onmessage = ({ data }) => {
  void (async () => {
    try {
      if (data.op === 'preview') scope.postMessage({ kind: 'preview', preview: await previewExport(data.file, noPause) })
      else {
        await exportMessageBatches(data.file, data.dateOrder, (messages) => scope.postMessage({ kind: 'batch', messages }), noPause)
        scope.postMessage({ kind: 'done' })
      }
    } catch (err) {
      scope.postMessage({ kind: 'problem', reason: err instanceof ExportFileProblem ? err.reason : null })
    }
  })()
}
