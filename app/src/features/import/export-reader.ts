// The work of reading a picked export, as the import worker does it (or the page, where no worker can
// run): the file is read in pieces, twice. The first reading only counts the date order's votes; the
// second builds the messages in that order one at a time and keeps what the preview shows. Nothing
// that grows with the file is kept: the messages are built again, in batches, only when the import
// asks for them.
import { chatTextPieces } from './export-file'
import { exportDateOrder, streamMessages, type DateOrder, type ParsedMessage } from './parse'
import type { Slicer } from './slices'

/** What the import screen shows of a read export, and what reading it again needs. */
export interface ExportPreview {
  /** Messages in the export. */
  count: number
  /** The first and last message's time (`sentAtMs`). */
  firstMs: number
  lastMs: number
  /** The first four messages that have a sender and text. */
  samples: ParsedMessage[]
  /** Distinct senders in order of first appearance. */
  senders: string[]
  dateOrder: DateOrder
  /** How many messages were cut at the longest kept. */
  shortened: number
}

const SAMPLES = 4

/** Reads the export's preview; a file with no message gives a count of 0. */
export async function previewExport(file: Blob, slicer: Slicer): Promise<ExportPreview> {
  const dateOrder = await exportDateOrder(chatTextPieces(file, slicer), slicer)
  let count = 0
  let firstMs = 0
  let lastMs = 0
  const samples: ParsedMessage[] = []
  const { senders, shortened } = await streamMessages(
    chatTextPieces(file, slicer),
    dateOrder,
    (m) => {
      if (count === 0) firstMs = m.sentAtMs
      lastMs = m.sentAtMs
      count++
      if (samples.length < SAMPLES && m.sender !== null && m.text !== '') samples.push(m)
    },
    slicer,
  )
  return { count, firstMs, lastMs, samples, senders, dateOrder, shortened }
}

/** Messages handed over at a time when the import asks for them. */
export const MESSAGE_BATCH = 2000

/** The export's messages in `dateOrder`, in batches of MESSAGE_BATCH in file order. */
export async function exportMessageBatches(
  file: Blob,
  dateOrder: DateOrder,
  onBatch: (batch: ParsedMessage[]) => void,
  slicer: Slicer,
): Promise<void> {
  let batch: ParsedMessage[] = []
  await streamMessages(
    chatTextPieces(file, slicer),
    dateOrder,
    (m) => {
      batch.push(m)
      if (batch.length === MESSAGE_BATCH) {
        onBatch(batch)
        batch = []
      }
    },
    slicer,
  )
  if (batch.length > 0) onBatch(batch)
}
