// Spaces as shops: the spaces a user belongs to, a business space's catalogue, its settings (address,
// map link, opening hours in Iraq time, away answer), the staff's quick replies and chat labels, and
// the customer's shop chat. Organisations themselves live in the social state; what a shop adds is
// kept here, per store.
import { randomUUID } from 'node:crypto'
import type {
  AwayMode,
  BusinessSettings,
  CatalogueItem,
  OpeningRange,
  QuickReply,
  ShopChatAnswer,
  ShopLabel,
  ShopLabelColor,
} from '../../../../app/src/platform/api/contract/shops.ts'
import type { Space, SpaceKind, VerifyStatus } from '../../../../app/src/platform/api/contract/spaces.ts'
import type { Control } from '../../control.ts'
import { auth, HttpError, jsonBody, param, str, type Ctx, type Router } from '../../http.ts'
import type { Org } from '../../social.ts'
import { spacesOf } from '../../spaces-state.ts'
import type { Chat, Store, User } from '../../store.ts'

/** Roles that work for a space: they see the staff's tools. */
export const STAFF_ROLES: readonly string[] = ['owner', 'admin', 'staff', 'teacher']
const MANAGER_ROLES: readonly string[] = ['owner', 'admin']

export const LIMITS = { quickReplies: 50, labels: 20, labelsPerChat: 5, orderLines: 30, hoursRanges: 21, catalogue: 500 } as const
const LABEL_COLORS: readonly ShopLabelColor[] = ['green', 'blue', 'amber', 'red', 'purple', 'grey']
const AWAY_MODES: readonly AwayMode[] = ['off', 'closed', 'always']
const TIME_RE = /^(?:[01]\d|2[0-3]):[0-5]\d$/
const IRAQ_OFFSET_MS = 3 * 3600 * 1000

/** What a space is beyond its name and members. */
export interface SpaceInfo {
  kind: SpaceKind
  city: string
  description: string
  verifyStatus: VerifyStatus
}

export interface Shop {
  business: BusinessSettings
  catalogue: CatalogueItem[]
  quickReplies: QuickReply[]
  labels: ShopLabel[]
  /** Numbers of the next order and invoice. */
  nextOrder: number
  nextInvoice: number
  /** Chat id → when the away answer was last sent there. */
  awaySentAt: Map<string, number>
}

export class ShopState {
  readonly spaces = new Map<string, SpaceInfo>()
  readonly shops = new Map<string, Shop>()

  shopOf(orgId: string): Shop {
    let shop = this.shops.get(orgId)
    if (!shop) {
      shop = {
        business: { address: '', mapUrl: null, hours: [], away: { mode: 'off', text: '' } },
        catalogue: [],
        quickReplies: [],
        labels: [],
        nextOrder: 1,
        nextInvoice: 1,
        awaySentAt: new Map(),
      }
      this.shops.set(orgId, shop)
    }
    return shop
  }
}

const states = new WeakMap<Store, ShopState>()

/** The shops of a store, made on first use. */
export function shopsOf(store: Store): ShopState {
  let state = states.get(store)
  if (!state) states.set(store, (state = new ShopState()))
  return state
}

/** A space made elsewhere (organisation invites) carries no kind: those are schools. */
function infoOf(store: Store, org: Org): SpaceInfo {
  return (
    shopsOf(store).spaces.get(org.id) ?? { kind: 'school', city: '', description: '', verifyStatus: org.verified ? 'verified' : 'none' }
  )
}

export function spaceAnswer(store: Store, org: Org, userId: string): Space {
  const info = infoOf(store, org)
  return {
    id: org.id,
    kind: info.kind,
    name: org.name,
    city: info.city,
    description: info.description,
    memberCount: org.members.size,
    myRole: org.members.get(userId) ?? null,
    verifyStatus: org.verified ? 'verified' : info.verifyStatus,
    announceChatId: spacesOf(store).extras.get(org.id)?.announceChatId ?? null,
  }
}

function orgOf(ctx: Ctx): { user: User; org: Org; role: string | null } {
  const { user } = auth(ctx)
  const org = ctx.deps.store.social.orgs.get(param(ctx, 'id'))
  if (!org) throw new HttpError(404, 'not_found')
  return { user, org, role: org.members.get(user.id) ?? null }
}

/** A business space, for anyone signed in (customers read the catalogue and the shop card). */
function businessOf(ctx: Ctx): { user: User; org: Org; role: string | null; shop: Shop } {
  const found = orgOf(ctx)
  if (infoOf(ctx.deps.store, found.org).kind !== 'business') throw new HttpError(404, 'not_found')
  return { ...found, shop: shopsOf(ctx.deps.store).shopOf(found.org.id) }
}

function staffOnly(role: string | null): void {
  if (!role || !STAFF_ROLES.includes(role)) throw new HttpError(403, 'staff_only')
}

function managerOnly(role: string | null): void {
  if (!role || !MANAGER_ROLES.includes(role)) throw new HttpError(403, 'forbidden')
}

function minutes(time: string): number {
  return time === '24:00' ? 1440 : Number(time.slice(0, 2)) * 60 + Number(time.slice(3))
}

function readHours(value: unknown): OpeningRange[] {
  if (!Array.isArray(value) || value.length > LIMITS.hoursRanges) throw new HttpError(400, 'bad_hours')
  return value.map((v) => {
    const r = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>
    const { day, open, close } = r
    if (typeof day !== 'number' || !Number.isInteger(day) || day < 0 || day > 6) throw new HttpError(400, 'bad_hours')
    if (typeof open !== 'string' || typeof close !== 'string' || !TIME_RE.test(open)) throw new HttpError(400, 'bad_hours')
    if (close !== '24:00' && !TIME_RE.test(close)) throw new HttpError(400, 'bad_hours')
    if (minutes(close) <= minutes(open)) throw new HttpError(400, 'bad_hours')
    return { day, open, close }
  })
}

function readBusiness(body: Record<string, unknown>): BusinessSettings {
  const address = str(body, 'address', 300).trim()
  let mapUrl: string | null = null
  if (body.mapUrl !== null && body.mapUrl !== undefined) {
    const text = str(body, 'mapUrl', 500).trim()
    if (text) {
      let ok: boolean
      try {
        const u = new URL(text)
        ok = (u.protocol === 'https:' || u.protocol === 'http:') && u.hostname !== ''
      } catch {
        ok = false
      }
      if (!ok) throw new HttpError(400, 'bad_map_url')
      mapUrl = text
    }
  }
  const hours = readHours(body.hours)
  const away = (typeof body.away === 'object' && body.away !== null ? body.away : {}) as Record<string, unknown>
  const mode = AWAY_MODES.find((m) => m === away.mode)
  if (!mode) throw new HttpError(400, 'bad_request', { field: 'away' })
  const text = typeof away.text === 'string' ? away.text.trim() : ''
  if (text.length > 500) throw new HttpError(400, 'bad_request', { field: 'away' })
  if (mode !== 'off' && !text) throw new HttpError(400, 'away_text_required')
  return { address, mapUrl, hours, away: { mode, text } }
}

/** Whether the shop answers by itself now: away always, or closed outside its opening hours. */
export function shopAway(shop: Shop, now: number): boolean {
  const { mode } = shop.business.away
  if (mode === 'always') return true
  if (mode !== 'closed' || shop.business.hours.length === 0) return false
  const iraq = new Date(now + IRAQ_OFFSET_MS)
  const day = iraq.getUTCDay()
  const m = iraq.getUTCHours() * 60 + iraq.getUTCMinutes()
  return !shop.business.hours.some((r) => r.day === day && minutes(r.open) <= m && m < minutes(r.close))
}

/** The customer's chat with a shop, made on first use: the customer and every staff member. */
export function shopChat(store: Store, org: Org, customerId: string): Chat {
  for (const chat of store.chats.values()) {
    if (chat.shop?.orgId === org.id && chat.shop.customerId === customerId) return chat
  }
  const staff = [...org.members.entries()].filter(([, role]) => STAFF_ROLES.includes(role)).map(([id]) => id)
  const chat = store.newChat(
    'group',
    org.name,
    customerId,
    staff.filter((id) => id !== customerId),
  )
  chat.members.get(customerId)!.role = 'member'
  for (const id of staff) {
    const m = chat.members.get(id)
    if (m) m.role = org.members.get(id) === 'owner' ? 'owner' : 'admin'
  }
  chat.orgId = org.id
  chat.shop = { orgId: org.id, customerId, labels: [] }
  return chat
}

export function shopsRoutes(r: Router): void {
  r.on('GET', '/orgs/mine', (ctx): Space[] => {
    const { user } = auth(ctx)
    const { store } = ctx.deps
    return [...store.social.orgs.values()].filter((o) => o.members.has(user.id)).map((o) => spaceAnswer(store, o, user.id))
  })

  r.on('GET', '/orgs/:id', (ctx): Space => {
    const { user, org } = orgOf(ctx)
    return spaceAnswer(ctx.deps.store, org, user.id)
  })

  r.on('GET', '/orgs/:id/catalogue', (ctx): CatalogueItem[] => businessOf(ctx).shop.catalogue)

  r.on('POST', '/orgs/:id/catalogue', (ctx): CatalogueItem => {
    const { role, shop } = businessOf(ctx)
    staffOnly(role)
    const body = jsonBody(ctx)
    const name = str(body, 'name', 120).trim()
    const price = body.priceIqd
    if (!name) throw new HttpError(400, 'bad_request', { field: 'name' })
    if (price !== null && (typeof price !== 'number' || !Number.isSafeInteger(price) || price < 0)) {
      throw new HttpError(400, 'bad_request', { field: 'priceIqd' })
    }
    if (shop.catalogue.length >= LIMITS.catalogue) throw new HttpError(409, 'too_many_items')
    const item: CatalogueItem = { id: randomUUID(), name, priceIqd: price as number | null, available: true }
    shop.catalogue.push(item)
    return item
  })

  r.on('PATCH', '/orgs/:id/catalogue/:item', (ctx): CatalogueItem => {
    const { role, shop } = businessOf(ctx)
    staffOnly(role)
    const item = shop.catalogue.find((i) => i.id === param(ctx, 'item'))
    if (!item) throw new HttpError(404, 'not_found')
    const available = jsonBody(ctx).available
    if (typeof available !== 'boolean') throw new HttpError(400, 'bad_request', { field: 'available' })
    item.available = available
    return item
  })

  r.on('GET', '/orgs/:id/business', (ctx): BusinessSettings => businessOf(ctx).shop.business)

  r.on('PUT', '/orgs/:id/business', (ctx): BusinessSettings => {
    const { role, shop } = businessOf(ctx)
    managerOnly(role)
    shop.business = readBusiness(jsonBody(ctx))
    return shop.business
  })

  r.on('GET', '/orgs/:id/quick-replies', (ctx): QuickReply[] => {
    const { role, shop } = businessOf(ctx)
    staffOnly(role)
    return shop.quickReplies
  })

  r.on('POST', '/orgs/:id/quick-replies', (ctx): QuickReply => {
    const { role, shop } = businessOf(ctx)
    staffOnly(role)
    const body = jsonBody(ctx)
    const title = str(body, 'title', 40).trim()
    const text = str(body, 'body', 1000).trim()
    if (!title || !text) throw new HttpError(400, 'bad_request')
    if (shop.quickReplies.some((q) => q.title.toLowerCase() === title.toLowerCase())) throw new HttpError(409, 'title_taken')
    if (shop.quickReplies.length >= LIMITS.quickReplies) throw new HttpError(409, 'too_many_quick_replies')
    const reply: QuickReply = { id: randomUUID(), title, body: text }
    shop.quickReplies.push(reply)
    return reply
  })

  r.on('DELETE', '/orgs/:id/quick-replies/:replyId', (ctx) => {
    const { role, shop } = businessOf(ctx)
    staffOnly(role)
    const before = shop.quickReplies.length
    shop.quickReplies = shop.quickReplies.filter((q) => q.id !== param(ctx, 'replyId'))
    if (shop.quickReplies.length === before) throw new HttpError(404, 'not_found')
    return {}
  })

  r.on('GET', '/orgs/:id/labels', (ctx): ShopLabel[] => {
    const { role, shop } = businessOf(ctx)
    staffOnly(role)
    return shop.labels
  })

  r.on('POST', '/orgs/:id/labels', (ctx): ShopLabel => {
    const { role, shop } = businessOf(ctx)
    staffOnly(role)
    const body = jsonBody(ctx)
    const name = str(body, 'name', 24).trim()
    const color = LABEL_COLORS.find((c) => c === body.color)
    if (!name || !color) throw new HttpError(400, 'bad_request')
    if (shop.labels.some((l) => l.name.toLowerCase() === name.toLowerCase())) throw new HttpError(409, 'label_taken')
    if (shop.labels.length >= LIMITS.labels) throw new HttpError(409, 'too_many_labels')
    const label: ShopLabel = { id: randomUUID(), name, color }
    shop.labels.push(label)
    return label
  })

  /** Deleting a label takes it off every chat of the shop too. */
  r.on('DELETE', '/orgs/:id/labels/:labelId', (ctx) => {
    const { org, role, shop } = businessOf(ctx)
    staffOnly(role)
    const id = param(ctx, 'labelId')
    if (!shop.labels.some((l) => l.id === id)) throw new HttpError(404, 'not_found')
    shop.labels = shop.labels.filter((l) => l.id !== id)
    for (const chat of ctx.deps.store.chats.values()) {
      if (chat.shop?.orgId === org.id) chat.shop.labels = chat.shop.labels.filter((l) => l !== id)
    }
    return {}
  })

  r.on('POST', '/orgs/:id/shop-chat', (ctx): ShopChatAnswer => {
    const { user, org, role } = businessOf(ctx)
    if (role && STAFF_ROLES.includes(role)) throw new HttpError(409, 'own_business')
    const chat = shopChat(ctx.deps.store, org, user.id)
    for (const id of chat.members.keys()) ctx.deps.hub.toUser(id, { type: 'chat', chatId: chat.id })
    return { chatId: chat.id }
  })

  /** The staff set the chat's labels as a whole; the customer is never told. */
  r.on('PUT', '/chats/:id/labels', (ctx) => {
    const { user } = auth(ctx)
    const { store, hub } = ctx.deps
    const chat = store.chatOf(param(ctx, 'id'), user.id)
    if (!chat) throw new HttpError(404, 'not_found')
    if (!chat.shop) throw new HttpError(409, 'not_allowed')
    const org = store.social.orgs.get(chat.shop.orgId)
    if (!org || chat.shop.customerId === user.id) throw new HttpError(403, 'staff_only')
    staffOnly(org.members.get(user.id) ?? null)
    const ids = jsonBody(ctx).labelIds
    const shop = shopsOf(store).shopOf(org.id)
    if (!Array.isArray(ids) || !ids.every((id) => typeof id === 'string' && shop.labels.some((l) => l.id === id))) {
      throw new HttpError(400, 'bad_request', { field: 'labelIds' })
    }
    const unique = [...new Set(ids as string[])]
    if (unique.length > LIMITS.labelsPerChat) throw new HttpError(409, 'too_many_labels')
    chat.shop.labels = unique
    for (const id of chat.members.keys()) if (id !== chat.shop.customerId) hub.toUser(id, { type: 'chat', chatId: chat.id })
    return {}
  })
}

/** A business space for tests and the demo: its staff, catalogue and settings. */
export interface ShopSeed {
  name: string
  ownerId: string
  verified?: boolean
  city?: string
  description?: string
  staff?: { userId: string; role: string }[]
  catalogue?: { name: string; priceIqd: number | null; available?: boolean }[]
  business?: Partial<BusinessSettings>
  quickReplies?: { title: string; body: string }[]
  labels?: { name: string; color: ShopLabelColor }[]
}

export function addShop(store: Store, seed: ShopSeed): { orgId: string; items: CatalogueItem[]; labels: ShopLabel[] } {
  if (!store.users.has(seed.ownerId)) throw new HttpError(404, 'not_found')
  const org: Org = { id: randomUUID(), name: seed.name, verified: seed.verified === true, members: new Map([[seed.ownerId, 'owner']]) }
  for (const s of seed.staff ?? []) {
    if (!store.users.has(s.userId)) throw new HttpError(404, 'not_found')
    org.members.set(s.userId, s.role)
  }
  store.social.orgs.set(org.id, org)
  const state = shopsOf(store)
  state.spaces.set(org.id, {
    kind: 'business',
    city: seed.city ?? '',
    description: seed.description ?? '',
    verifyStatus: org.verified ? 'verified' : 'none',
  })
  const shop = state.shopOf(org.id)
  shop.catalogue = (seed.catalogue ?? []).map((i) => ({
    id: randomUUID(),
    name: i.name,
    priceIqd: i.priceIqd,
    available: i.available ?? true,
  }))
  shop.business = readBusiness({ ...shop.business, ...seed.business } as Record<string, unknown>)
  shop.quickReplies = (seed.quickReplies ?? []).map((q) => ({ id: randomUUID(), ...q }))
  shop.labels = (seed.labels ?? []).map((l) => ({ id: randomUUID(), ...l }))
  return { orgId: org.id, items: shop.catalogue, labels: shop.labels }
}

/** Control switches of shops (see the README). */
export function shopsControl(control: Control): void {
  /** A business space ({@link ShopSeed}): `{orgId, items, labels}`. */
  control.on('POST /shops', (body, { store }) => {
    if (typeof body.name !== 'string' || typeof body.ownerId !== 'string') throw new HttpError(400, 'bad_request')
    return addShop(store, body as unknown as ShopSeed)
  })

  /** {orgId, customerId}: the customer's chat with the shop: `{chatId}`. */
  control.on('POST /shop-chats', (body, { store }) => {
    const org = typeof body.orgId === 'string' ? store.social.orgs.get(body.orgId) : undefined
    if (!org || typeof body.customerId !== 'string' || !store.users.has(body.customerId)) throw new HttpError(404, 'not_found')
    return { chatId: shopChat(store, org, body.customerId).id }
  })
}
