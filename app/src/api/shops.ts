import type { Caller, Loose } from './client'
import { path } from './paths'

type Body = Record<string, unknown>

/** Shops: catalogue, business profile, quick replies, labels, products, invoices and orders. */
export function shopsApi(c: Caller) {
  return {
    catalogue: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/catalogue`),
    addItem: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/catalogue`, body),
    sendProduct: (id: string, itemId: string) => c.call<Loose>('POST', path`/chats/${id}/product`, { itemId }),
    sendInvoice: (id: string, orgId: string, lines: unknown[]) => c.call<Loose>('POST', path`/chats/${id}/invoice`, { orgId, lines }),
    business: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/business`),
    saveBusiness: (id: string, body: Body) => c.call<Loose>('PUT', path`/orgs/${id}/business`, body),
    openShopChat: (id: string) => c.call<Loose>('POST', path`/orgs/${id}/shop-chat`),
    quickReplies: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/quick-replies`),
    addQuickReply: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/quick-replies`, body),
    labels: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/labels`),
    addLabel: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/labels`, body),
  }
}
export type ShopsApi = ReturnType<typeof shopsApi>
