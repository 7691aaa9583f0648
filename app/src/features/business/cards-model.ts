// What the cards of structured messages show: products, invoices, orders, a shop's automatic away
// answer and group-call lines. A `meta` that does not have the members a card needs gives no card.
import type { GroupCallMeta } from '@/platform/api/contract/calls'
import type { Message } from '@/platform/api/contract/messages'
import type { ChatShop, InvoiceMeta, InvoiceStatus, OrderMeta, OrderStatus, ProductMeta, ShopAwayMeta } from '@/platform/api/contract/shops'
import type { StringKey } from '@/shared/texts'
import { orderTotal } from './shop'
import { isolate } from '@/shared/texts/bidi'

type Meta = Record<string, unknown>

const isObject = (v: unknown): v is Meta => typeof v === 'object' && v !== null && !Array.isArray(v)
const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)
const safeInt = (v: unknown): v is number => Number.isSafeInteger(v)
const optText = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null)

const INVOICE_STATUSES: readonly InvoiceStatus[] = ['unpaid', 'paid', 'cancelled']
const ORDER_STATUSES: readonly OrderStatus[] = ['pending', 'confirmed', 'completed', 'cancelled']

export type Card =
  | { kind: 'product'; meta: ProductMeta }
  | { kind: 'invoice'; meta: InvoiceMeta }
  | { kind: 'order'; meta: OrderMeta }
  | { kind: 'shop_away'; meta: ShopAwayMeta }
  | { kind: 'group_call'; meta: GroupCallMeta }

function lines<T>(v: unknown, read: (line: Meta) => T | null): T[] | null {
  if (!Array.isArray(v)) return null
  const out: T[] = []
  for (const line of v) {
    const read1 = isObject(line) ? read(line) : null
    if (read1 === null) return null
    out.push(read1)
  }
  return out
}

const pricedLine = (l: Meta) =>
  typeof l.name === 'string' && safeInt(l.qty) && safeInt(l.priceIqd) ? { name: l.name, qty: l.qty, priceIqd: l.priceIqd } : null

/** The card of a structured message, or null for another kind or a meta without what it needs. */
export function cardOf(m: { kind: string; meta: Message['meta'] }): Card | null {
  const meta = m.meta
  if (!isObject(meta)) return null
  switch (m.kind) {
    case 'product': {
      if (typeof meta.name !== 'string') return null
      return {
        kind: 'product',
        meta: { org: str(meta.org), verified: meta.verified === true, name: meta.name, priceIqd: num(meta.priceIqd) },
      }
    }
    case 'invoice': {
      const ls = lines(meta.lines, pricedLine)
      const status = INVOICE_STATUSES.find((s) => s === meta.status)
      if (!ls || !status || !safeInt(meta.total)) return null
      return {
        kind: 'invoice',
        meta: {
          number: num(meta.number) ?? 0,
          org: str(meta.org),
          verified: meta.verified === true,
          lines: ls,
          total: meta.total,
          note: optText(meta.note),
          status,
        },
      }
    }
    case 'order': {
      const ls = lines(meta.lines, (l) => {
        const p = pricedLine(l)
        return p ? { ...p, itemId: str(l.itemId) } : null
      })
      const status = ORDER_STATUSES.find((s) => s === meta.status)
      if (!ls || !status || typeof meta.orderId !== 'string' || !safeInt(meta.totalIqd)) return null
      return {
        kind: 'order',
        meta: {
          orderId: meta.orderId,
          number: num(meta.number) ?? 0,
          org: str(meta.org),
          lines: ls,
          totalIqd: meta.totalIqd,
          note: optText(meta.note),
          status,
        },
      }
    }
    case 'shop_away':
      return { kind: 'shop_away', meta: { org: str(meta.org) } }
    case 'group_call': {
      const durationSec = num(meta.durationSec)
      return { kind: 'group_call', meta: { state: str(meta.state), ...(durationSec !== null ? { durationSec } : {}) } }
    }
    default:
      return null
  }
}

/** One line of an invoice or order: "{qty}× {name}" against its amount (null when it overflows). */
export function cardLine(line: { name: string; qty: number; priceIqd: number }): { text: string; amount: number | null } {
  return { text: `${line.qty}× ${isolate(line.name)}`, amount: orderTotal([line]) }
}

export interface OrderAction {
  label: StringKey
  to: OrderStatus
  style: 'primary' | 'danger'
}

/**
 * The buttons of an order card, only in a shop chat: the customer confirms a pending order, the
 * staff complete a confirmed one, and either side cancels while it is pending or confirmed.
 */
export function orderActions(status: OrderStatus, shop: ChatShop | null | undefined, userId: string): OrderAction[] {
  if (!shop) return []
  const customer = shop.customerId === userId
  const out: OrderAction[] = []
  if (customer && status === 'pending') out.push({ label: 'orderConfirm', to: 'confirmed', style: 'primary' })
  if (!customer && status === 'confirmed') out.push({ label: 'orderComplete', to: 'completed', style: 'primary' })
  if (status === 'pending' || status === 'confirmed') out.push({ label: 'orderCancel', to: 'cancelled', style: 'danger' })
  return out
}

export const ORDER_STATUS_TEXT: Readonly<Record<OrderStatus, { key: StringKey; tone: 'accent' | 'success' | 'muted' }>> = {
  pending: { key: 'orderPending', tone: 'accent' },
  confirmed: { key: 'orderConfirmed', tone: 'success' },
  completed: { key: 'orderCompleted', tone: 'success' },
  cancelled: { key: 'orderCancelled', tone: 'muted' },
}

export const INVOICE_STATUS_TEXT: Readonly<Record<InvoiceStatus, { key: StringKey; tone: 'primary' | 'accent' | 'muted' }>> = {
  unpaid: { key: 'invStatusUnpaid', tone: 'accent' },
  paid: { key: 'invStatusPaid', tone: 'primary' },
  cancelled: { key: 'invStatusCancelled', tone: 'muted' },
}

/** Only the invoice's sender marks it paid, while it is unpaid. */
export function canMarkPaid(m: Pick<Message, 'senderId'>, status: InvoiceStatus, userId: string): boolean {
  return status === 'unpaid' && m.senderId !== null && m.senderId === userId
}

/** The group-call line: who started a live call, or how long an ended call lasted (in ms). */
export function groupCallLine(
  meta: GroupCallMeta,
  m: Pick<Message, 'senderId' | 'senderName'>,
  userId: string,
): { live: true; byMe: boolean; name: string } | { live: false; durationMs: number } {
  if (meta.state === 'live') return { live: true, byMe: m.senderId !== null && m.senderId === userId, name: m.senderName ?? '' }
  return { live: false, durationMs: Math.max(0, meta.durationSec ?? 0) * 1000 }
}
