// What the page and the import worker say to each other.
import type { ExportFileReason } from './export-file'
import type { ExportPreview } from './export-reader'
import type { Job, PlanCounts, StoredEnds } from './imported-history'
import type { DateOrder } from './parse'

/** Where the page's export serves the worker's script. */
export const IMPORT_WORKER_PATH = '/import-worker.js'

/**
 * `import` reads every message, lines them up with the stored ends and answers the plan's counts;
 * then each `more` is answered with the next batch of lines to store, or `done`.
 */
export type WorkerRequest =
  { op: 'preview'; file: Blob } | { op: 'import'; file: Blob; dateOrder: DateOrder; ends: StoredEnds | null } | { op: 'more' }

export type WorkerAnswer =
  | { kind: 'preview'; preview: ExportPreview }
  | { kind: 'plan'; counts: PlanCounts }
  | { kind: 'jobs'; jobs: Job[] }
  | { kind: 'done' }
  /** `reason` null: a failure that is no file problem. */
  | { kind: 'problem'; reason: ExportFileReason | null }
