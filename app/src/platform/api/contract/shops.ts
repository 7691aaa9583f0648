// Shops: catalogue, business settings, labels, invoices and orders.

/** An element of "GET /orgs/{id}/catalogue". */
export interface CatalogueItem {
  id: string
  name: string
  /** Whole dinars; null: ask for the price. */
  priceIqd: number | null
  available: boolean
}

/** "POST /orgs/{id}/catalogue". */
export interface NewCatalogueItemBody {
  name: string
  priceIqd: number | null
}

/** One opening range in Iraq time: `day` 0 = Sunday … 6; "HH:MM", `close` may be "24:00". */
export interface OpeningRange {
  day: number
  open: string
  close: string
}

/** "off"; "closed": answer outside opening hours; "always": a holiday. */
export type AwayMode = 'off' | 'closed' | 'always'

/** "GET /orgs/{id}/business" and the body and answer of "PUT" there. */
export interface BusinessSettings {
  address: string
  mapUrl: string | null
  hours: OpeningRange[]
  away: { mode: AwayMode; text: string }
}

/** An element of "GET /orgs/{id}/quick-replies"; "POST" takes `title` and `body` and answers one. */
export interface QuickReply {
  id: string
  title: string
  body: string
}

export type ShopLabelColor = 'green' | 'blue' | 'amber' | 'red' | 'purple' | 'grey'

/** An element of "GET /orgs/{id}/labels"; "POST" takes `name` and `color` and answers one. */
export interface ShopLabel {
  id: string
  name: string
  color: ShopLabelColor
}

/** The `shop` member of a shop chat's summary; the user is its customer or one of its staff. */
export interface ChatShop {
  orgId: string
  /** The shop's name. */
  org: string
  customerId: string
  /** Ids of the shop's labels set on this chat (staff see them). */
  labels: string[]
}

/** "POST /orgs/{id}/shop-chat": the customer's chat with the shop. */
export interface ShopChatAnswer {
  chatId: string
}

export interface InvoiceLine {
  name: string
  qty: number
  priceIqd: number
}

/** "POST /chats/{id}/invoice": lines of one shop of the user. */
export interface SendInvoiceBody {
  orgId: string
  lines: InvoiceLine[]
}

export type InvoiceStatus = 'unpaid' | 'paid' | 'cancelled'

/** "POST /chats/{id}/orders" in a shop chat. */
export interface NewOrderBody {
  lines: { itemId: string; qty: number }[]
  /** Absent when empty. */
  note?: string
  clientId: string
}

export type OrderStatus = 'pending' | 'confirmed' | 'completed' | 'cancelled'

/** `meta` of a "product" message. */
export interface ProductMeta {
  org: string
  verified: boolean
  name: string
  priceIqd: number | null
}

/** `meta` of an "invoice" message. */
export interface InvoiceMeta {
  number: number
  org: string
  verified: boolean
  lines: InvoiceLine[]
  total: number
  note: string | null
  status: InvoiceStatus
}

export interface OrderLine {
  itemId: string
  name: string
  qty: number
  priceIqd: number
}

/** `meta` of an "order" message; its status changes arrive as "message_update". */
export interface OrderMeta {
  orderId: string
  number: number
  org: string
  lines: OrderLine[]
  totalIqd: number
  note: string | null
  status: OrderStatus
}

/** `meta` of a "shop_away" message, the shop's automatic answer. */
export interface ShopAwayMeta {
  org: string
}
