// Shop messages: product cards and invoices that staff send in direct chats, orders in shop chats
// with their status moves, and the shop's automatic away answer.
import { randomUUID } from 'node:crypto'
import type { Message } from '../../../../app/src/platform/api/contract/messages.ts'
import type { ServerEvent } from '../../../../app/src/platform/api/contract/realtime.ts'
import type {
  InvoiceLine,
  InvoiceMeta,
  OrderLine,
  OrderMeta,
  OrderStatus,
  ProductMeta,
} from '../../../../app/src/platform/api/contract/shops.ts'
import { auth, HttpError, jsonBody, optStr, param, str, type Ctx, type Router } from '../../http.ts'
import type { Chat, Store, User } from '../../store.ts'
import { LIMITS, shopAway, shopsOf, STAFF_ROLES } from './shops.ts'

const QTY_MAX = 1000
/** The away answer is sent at most this often in one chat. */
const AWAY_EVERY_MS = 3600 * 1000

function memberChat(ctx: Ctx): { user: User; chat: Chat } {
  const { user } = auth(ctx)
  const chat = ctx.deps.store.chatOf(param(ctx, 'id'), user.id)
  if (!chat) throw new HttpError(404, 'not_found')
  return { user, chat }
}

function tell(ctx: Ctx, chat: Chat, frame: ServerEvent): void {
  for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, frame)
}

function post(ctx: Ctx, chat: Chat, sender: User, input: Parameters<Store['addMessage']>[2]): Message {
  const { message, fresh } = ctx.deps.store.addMessage(chat, sender, input)
  if (fresh) tell(ctx, chat, { type: 'message', message })
  return message
}

/** Products and invoices go only into plain direct chats. */
function plainDirect(ctx: Ctx, chat: Chat): void {
  if (chat.kind !== 'direct' || chat.secret || ctx.deps.store.mls.isMls(chat.id)) throw new HttpError(409, 'not_allowed')
}

function isStaff(store: Store, orgId: string, userId: string): boolean {
  const role = store.social.orgs.get(orgId)?.members.get(userId)
  return role !== undefined && STAFF_ROLES.includes(role)
}

const safeTotal = (lines: { qty: number; priceIqd: number }[]): number => {
  let sum = 0
  for (const l of lines) {
    sum += l.qty * l.priceIqd
    if (!Number.isSafeInteger(l.qty * l.priceIqd) || !Number.isSafeInteger(sum)) throw new HttpError(400, 'total_too_large')
  }
  return sum
}

function count(value: unknown, field: string): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 1 || value > QTY_MAX)
    throw new HttpError(400, 'bad_request', { field })
  return value
}

/**
 * The text body of an order or invoice: its lines as "2× Tea, 1× Cake". The card is drawn from the
 * meta; the body is what the chat list, search and notifications show for it.
 */
export function linesText(lines: readonly { name: string; qty: number }[]): string {
  return lines.map((l) => `${l.qty}× ${l.name}`).join(', ')
}

export function ordersRoutes(r: Router): void {
  /** {itemId}: a product card of one of the sender's shops. */
  r.on('POST', '/chats/:id/product', (ctx) => {
    const { user, chat } = memberChat(ctx)
    const { store } = ctx.deps
    plainDirect(ctx, chat)
    const itemId = str(jsonBody(ctx), 'itemId', 64)
    for (const [orgId, shop] of shopsOf(store).shops) {
      const item = shop.catalogue.find((i) => i.id === itemId)
      if (!item || !isStaff(store, orgId, user.id)) continue
      const org = store.social.orgs.get(orgId)!
      const meta: ProductMeta & Record<string, unknown> = {
        org: org.name,
        verified: org.verified,
        name: item.name,
        priceIqd: item.priceIqd,
        orgId,
        itemId,
      }
      return post(ctx, chat, user, { clientId: randomUUID(), kind: 'product', body: item.name, meta })
    }
    throw new HttpError(404, 'not_found')
  })

  /** {orgId, lines [{name, qty, priceIqd}]}: an unpaid invoice of one of the sender's shops. */
  r.on('POST', '/chats/:id/invoice', (ctx) => {
    const { user, chat } = memberChat(ctx)
    const { store } = ctx.deps
    plainDirect(ctx, chat)
    const body = jsonBody(ctx)
    const orgId = str(body, 'orgId', 64)
    const org = store.social.orgs.get(orgId)
    if (!org || !isStaff(store, orgId, user.id)) throw new HttpError(403, 'staff_only')
    if (!Array.isArray(body.lines) || body.lines.length === 0 || body.lines.length > LIMITS.orderLines) {
      throw new HttpError(400, 'bad_request', { field: 'lines' })
    }
    const lines: InvoiceLine[] = body.lines.map((v) => {
      const l = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>
      const price = l.priceIqd
      if (typeof price !== 'number' || !Number.isSafeInteger(price) || price < 0) throw new HttpError(400, 'item_needs_price')
      return { name: str(l, 'name', 120), qty: count(l.qty, 'qty'), priceIqd: price }
    })
    const shop = shopsOf(store).shopOf(orgId)
    const meta: InvoiceMeta & Record<string, unknown> = {
      number: shop.nextInvoice++,
      org: org.name,
      verified: org.verified,
      lines,
      total: safeTotal(lines),
      note: null,
      status: 'unpaid',
      orgId,
    }
    return post(ctx, chat, user, { clientId: randomUUID(), kind: 'invoice', body: linesText(lines), meta })
  })

  /** {status: "paid"}: only the invoice's sender, only while it is unpaid. */
  r.on('POST', '/chats/:id/invoices/:messageId/status', (ctx) => {
    const { user, chat } = memberChat(ctx)
    const message = chat.messages.find((m) => m.id === param(ctx, 'messageId') && m.kind === 'invoice' && !m.deletedAt)
    if (!message || !message.meta) throw new HttpError(404, 'not_found')
    if (jsonBody(ctx).status !== 'paid') throw new HttpError(400, 'bad_request', { field: 'status' })
    if (message.senderId !== user.id) throw new HttpError(403, 'forbidden')
    if (message.meta.status !== 'unpaid') throw new HttpError(409, 'bad_order_status')
    message.meta = { ...message.meta, status: 'paid' }
    tell(ctx, chat, { type: 'message_update', message })
    return message
  })

  /** {lines [{itemId, qty}], note?, clientId}: an order in a shop chat, from the shop's catalogue. */
  r.on('POST', '/chats/:id/orders', (ctx) => {
    const { user, chat } = memberChat(ctx)
    const { store } = ctx.deps
    if (!chat.shop) throw new HttpError(409, 'not_allowed')
    const org = store.social.orgs.get(chat.shop.orgId)
    if (!org) throw new HttpError(404, 'not_found')
    const body = jsonBody(ctx)
    const clientId = str(body, 'clientId', 64)
    if (!clientId) throw new HttpError(400, 'bad_request', { field: 'clientId' })
    // A repeated client id is the order already made: its number is not used up again.
    const known = chat.byClientId.get(`${user.id}\n${clientId}`)
    if (known) return known
    const note = (optStr(body, 'note', 300) ?? '').trim()
    if (!Array.isArray(body.lines) || body.lines.length === 0 || body.lines.length > LIMITS.orderLines) {
      throw new HttpError(400, 'bad_request', { field: 'lines' })
    }
    const shop = shopsOf(store).shopOf(org.id)
    const lines: OrderLine[] = body.lines.map((v) => {
      const l = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>
      const item = shop.catalogue.find((i) => i.id === l.itemId)
      if (!item || !item.available) throw new HttpError(409, 'item_unavailable')
      if (item.priceIqd === null) throw new HttpError(409, 'item_needs_price')
      return { itemId: item.id, name: item.name, qty: count(l.qty, 'qty'), priceIqd: item.priceIqd }
    })
    const totalIqd = safeTotal(lines)
    const meta: OrderMeta & Record<string, unknown> = {
      orderId: randomUUID(),
      number: shop.nextOrder++,
      org: org.name,
      lines,
      totalIqd,
      note: note || null,
      status: 'pending',
    }
    return post(ctx, chat, user, { clientId, kind: 'order', body: linesText(lines), meta })
  })

  /**
   * {status}: the customer confirms a pending order, the staff complete a confirmed one, either
   * side cancels one that is pending or confirmed; any other move answers "bad_order_status".
   */
  r.on('POST', '/chats/:id/orders/:orderId/status', (ctx) => {
    const { user, chat } = memberChat(ctx)
    if (!chat.shop) throw new HttpError(409, 'not_allowed')
    const orderId = param(ctx, 'orderId')
    const message = chat.messages.find((m) => m.kind === 'order' && m.meta?.orderId === orderId)
    if (!message || !message.meta) throw new HttpError(404, 'not_found')
    const to = jsonBody(ctx).status as OrderStatus
    if (!['confirmed', 'completed', 'cancelled'].includes(to)) throw new HttpError(400, 'bad_request', { field: 'status' })
    const customer = chat.shop.customerId === user.id
    if (to === 'confirmed' && !customer) throw new HttpError(403, 'forbidden')
    if (to === 'completed' && customer) throw new HttpError(403, 'staff_only')
    const from = message.meta.status
    const allowed =
      (to === 'confirmed' && from === 'pending') ||
      (to === 'completed' && from === 'confirmed') ||
      (to === 'cancelled' && (from === 'pending' || from === 'confirmed'))
    if (!allowed) throw new HttpError(409, 'bad_order_status')
    message.meta = { ...message.meta, status: to }
    tell(ctx, chat, { type: 'message_update', message })
    return message
  })
}

/**
 * After a customer writes in a shop chat: while the shop is away (always, or closed outside its
 * hours), the shop answers with its away text, at most once an hour in one chat.
 */
export function shopHears(ctx: Ctx, chat: Chat, message: Message): void {
  const { store } = ctx.deps
  if (!chat.shop || message.senderId !== chat.shop.customerId) return
  const org = store.social.orgs.get(chat.shop.orgId)
  const shop = shopsOf(store).shops.get(chat.shop.orgId)
  if (!org || !shop || !shopAway(shop, store.now())) return
  const last = shop.awaySentAt.get(chat.id)
  if (last !== undefined && store.now() - last < AWAY_EVERY_MS) return
  const ownerId = [...org.members.entries()].find(([id, role]) => role === 'owner' && chat.members.has(id))?.[0]
  const owner = ownerId ? store.users.get(ownerId) : undefined
  if (!owner) return
  shop.awaySentAt.set(chat.id, store.now())
  post(ctx, chat, owner, { clientId: randomUUID(), kind: 'shop_away', body: shop.business.away.text, meta: { org: org.name } })
}
