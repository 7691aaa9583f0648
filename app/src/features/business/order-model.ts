// The order sheet of a shop chat: the catalogue's orderable items with a count each, a note, and
// the order to send. One opened sheet keeps one client id, so a repeated send after a failure is
// the same order to the server.
import type { CatalogueItem, NewOrderBody } from '@/platform/api/contract/shops'
import { orderTotal } from './shop'

/** A count stays within 0 and this. */
export const ORDER_COUNT_MAX = 1000
/** The note field's length. */
export const ORDER_NOTE_MAX = 300

export type PricedItem = CatalogueItem & { priceIqd: number }

export interface OrderDraft {
  /** Orderable items, in catalogue order. */
  items: PricedItem[]
  /** Item id → count (absent is 0). */
  counts: Readonly<Record<string, number>>
  note: string
  clientId: string
}

/** The items a customer can order: available ones with a price. */
export function orderableItems(items: readonly CatalogueItem[]): PricedItem[] {
  return items.filter(
    (i): i is PricedItem => i.available && typeof i.priceIqd === 'number' && Number.isSafeInteger(i.priceIqd) && i.priceIqd >= 0,
  )
}

/** A sheet just opened: no counts, no note, a new client id; the items arrive later. */
export function newOrderDraft(clientId: string): OrderDraft {
  return { items: [], counts: {}, note: '', clientId }
}

export function withItems(draft: OrderDraft, catalogue: readonly CatalogueItem[]): OrderDraft {
  return { ...draft, items: orderableItems(catalogue) }
}

/** The count of one item moved by `delta` ("−" and "+"), kept within 0 and 1000. */
export function stepCount(draft: OrderDraft, itemId: string, delta: number): OrderDraft {
  const now = draft.counts[itemId] ?? 0
  const next = Math.min(ORDER_COUNT_MAX, Math.max(0, now + delta))
  if (next === now) return draft
  return { ...draft, counts: { ...draft.counts, [itemId]: next } }
}

function countedLines(draft: OrderDraft) {
  return draft.items.flatMap((item) => {
    const qty = draft.counts[item.id] ?? 0
    return qty > 0 ? [{ item, qty }] : []
  })
}

/**
 * The total of the counted items; null when it is too large to tell exactly, and then the sheet
 * shows no total and the order cannot be sent.
 */
export function draftTotal(draft: OrderDraft): number | null {
  return orderTotal(countedLines(draft).map(({ item, qty }) => ({ qty, priceIqd: item.priceIqd })))
}

export type OrderSend = { kind: 'send'; body: NewOrderBody } | { kind: 'empty' } | { kind: 'overflow' }

/**
 * What pressing send does: nothing counted tells the customer so ("orderEmpty"); a total that
 * overflows is never sent; else the counted items in catalogue order, the trimmed note (left out
 * when blank) and the sheet's client id.
 */
export function orderToSend(draft: OrderDraft): OrderSend {
  const lines = countedLines(draft)
  if (lines.length === 0) return { kind: 'empty' }
  if (draftTotal(draft) === null) return { kind: 'overflow' }
  const note = draft.note.trim()
  return {
    kind: 'send',
    body: {
      lines: lines.map(({ item, qty }) => ({ itemId: item.id, qty })),
      ...(note ? { note } : {}),
      clientId: draft.clientId,
    },
  }
}
