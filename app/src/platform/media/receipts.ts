// Media receipts: tell the server once that a file arrived on this device.

import type { FilesResource } from '@/platform/api/resources/files'
import { httpStatusOf } from './errors'
import { type ReceiptStore, mediaStore } from './store'

/** The server side of a receipt. */
export type ReceiptApi = Pick<FilesResource, 'received'>

const running = new Map<string, Promise<boolean>>()

async function attempt<T>(fn: () => T | Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> {
  try {
    return { ok: true, value: await fn() }
  } catch {
    return { ok: false }
  }
}

async function confirmOnce(api: ReceiptApi, fileId: string, store: ReceiptStore): Promise<boolean> {
  const state = await attempt(() => store.receiptOf(fileId))
  if (!state.ok || state.value === null) return false
  if (state.value === 'sent') return true
  const generation = store.generation
  const pending = await attempt(() => store.setReceipt(fileId, 'pending'))
  if (!pending.ok || pending.value === false) return false
  if (store.generation !== generation) return false
  try {
    await api.received(fileId)
  } catch (error) {
    if (httpStatusOf(error) === 404) await attempt(() => store.setReceipt(fileId, 'sent'))
    return false
  }
  await attempt(() => store.setReceipt(fileId, 'sent'))
  return true
}

/**
 * Sends the receipt of one file once; true when it is known sent, by this call
 * or before. A second call for the same file while one runs shares its answer.
 */
export function confirmReceived(api: ReceiptApi, fileId: string, store: ReceiptStore = mediaStore): Promise<boolean> {
  const existing = running.get(fileId)
  if (existing) return existing
  const run = confirmOnce(api, fileId, store).finally(() => running.delete(fileId))
  running.set(fileId, run)
  return run
}

/** Confirms every pending receipt, one after another. */
export async function sendPendingReceipts(api: ReceiptApi, store: ReceiptStore = mediaStore): Promise<void> {
  const pending = await attempt(() => store.pendingReceipts())
  if (!pending.ok) return
  for (const fileId of pending.value) await confirmReceived(api, fileId, store)
}
