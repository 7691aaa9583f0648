// What the page and the import worker say to each other.
import type { ExportFileReason } from './export-file'
import type { ExportPreview } from './export-reader'
import type { DateOrder, ParsedMessage } from './parse'

/** Where the page's export serves the worker's script. */
export const IMPORT_WORKER_PATH = '/import-worker.js'

export type WorkerRequest = { op: 'preview'; file: Blob } | { op: 'messages'; file: Blob; dateOrder: DateOrder }

export type WorkerAnswer =
  | { kind: 'preview'; preview: ExportPreview }
  | { kind: 'batch'; messages: ParsedMessage[] }
  | { kind: 'done' }
  /** `reason` null: a failure that is no file problem. */
  | { kind: 'problem'; reason: ExportFileReason | null }
