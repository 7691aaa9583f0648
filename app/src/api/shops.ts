import type { Caller, Loose } from './client'
import { path } from './paths'

type Body = Record<string, unknown>

/** Shops: catalogue, business profile, quick replies, labels, products, invoices and orders. */
export function shopsApi(c: Caller) {
  return {
    catalogue: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/catalogue`),
    addItem: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/catalogue`, body),
    updateItem: (id: string, itemId: string, body: Body) => c.call<Loose>('PATCH', path`/orgs/${id}/catalogue/${itemId}`, body),
    sendProduct: (id: string, itemId: string) => c.call<Loose>('POST', path`/chats/${id}/product`, { itemId }),
    sendInvoice: (id: string, orgId: string, lines: unknown[]) => c.call<Loose>('POST', path`/chats/${id}/invoice`, { orgId, lines }),
    invoiceStatus: (id: string, invoiceId: string, status: string) =>
      c.call<Loose>('POST', path`/chats/${id}/invoices/${invoiceId}/status`, { status }),
    business: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/business`),
    saveBusiness: (id: string, body: Body) => c.call<Loose>('PUT', path`/orgs/${id}/business`, body),
    openShopChat: (id: string) => c.call<Loose>('POST', path`/orgs/${id}/shop-chat`),
    quickReplies: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/quick-replies`),
    addQuickReply: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/quick-replies`, body),
    deleteQuickReply: (id: string, replyId: string) => c.call<Loose>('DELETE', path`/orgs/${id}/quick-replies/${replyId}`),
    labels: (id: string) => c.call<Loose>('GET', path`/orgs/${id}/labels`),
    addLabel: (id: string, body: Body) => c.call<Loose>('POST', path`/orgs/${id}/labels`, body),
    deleteLabel: (id: string, labelId: string) => c.call<Loose>('DELETE', path`/orgs/${id}/labels/${labelId}`),
    makeOrder: (id: string, lines: unknown[], note: string, clientId: string) =>
      c.call<Loose>('POST', path`/chats/${id}/orders`, { lines, note, clientId }),
    orderStatus: (id: string, orderId: string, status: string) =>
      c.call<Loose>('POST', path`/chats/${id}/orders/${orderId}/status`, { status }),
  }
}
export type ShopsApi = ReturnType<typeof shopsApi>
