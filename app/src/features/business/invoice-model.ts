// The invoice sheet of a direct chat: the products of every shop the user staffs, each press
// counting one more. An invoice is for one shop: once an item is counted, items of other shops
// cannot be added; items without a price are never counted.
import type { CatalogueItem, SendInvoiceBody } from '@/platform/api/contract/shops'
import { orderTotal } from './shop'

export interface ShopProduct {
  orgId: string
  item: CatalogueItem
}

export interface InvoiceDraft {
  products: ShopProduct[]
  /** Product key → count. */
  counts: Readonly<Record<string, number>>
}

export const productKey = (p: ShopProduct): string => `${p.orgId}\n${p.item.id}`

export function newInvoiceDraft(products: readonly ShopProduct[]): InvoiceDraft {
  return { products: [...products], counts: {} }
}

/** The shop the counted items belong to, or null while nothing is counted. */
export function invoiceShop(draft: InvoiceDraft): string | null {
  const counted = draft.products.find((p) => (draft.counts[productKey(p)] ?? 0) > 0)
  return counted ? counted.orgId : null
}

/** Whether pressing the product counts it: it has a price and belongs to the invoice's shop. */
export function canCount(draft: InvoiceDraft, product: ShopProduct): boolean {
  if (typeof product.item.priceIqd !== 'number' || !Number.isSafeInteger(product.item.priceIqd)) return false
  const shop = invoiceShop(draft)
  return shop === null || shop === product.orgId
}

/** One more of the product; a press that cannot count changes nothing. */
export function countProduct(draft: InvoiceDraft, product: ShopProduct): InvoiceDraft {
  if (!canCount(draft, product)) return draft
  const key = productKey(product)
  return { ...draft, counts: { ...draft.counts, [key]: (draft.counts[key] ?? 0) + 1 } }
}

function invoiceLines(draft: InvoiceDraft) {
  return draft.products.flatMap((p) => {
    const qty = draft.counts[productKey(p)] ?? 0
    return qty > 0 && typeof p.item.priceIqd === 'number' ? [{ name: p.item.name, qty, priceIqd: p.item.priceIqd }] : []
  })
}

/** The sum of the counted products; null when it is too large to tell exactly. */
export function invoiceTotal(draft: InvoiceDraft): number | null {
  return orderTotal(invoiceLines(draft))
}

/** The invoice to send, or null when nothing is counted or the total overflows. */
export function invoiceToSend(draft: InvoiceDraft): SendInvoiceBody | null {
  const orgId = invoiceShop(draft)
  if (orgId === null || invoiceTotal(draft) === null) return null
  return { orgId, lines: invoiceLines(draft) }
}
