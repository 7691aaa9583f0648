// Shops as the page's features use them: the user's spaces, a shop's catalogue, settings, quick replies
// and labels, the customer's shop chat and its labels, and the shop messages (products, invoices,
// orders). Each answer the page reads is checked where it enters.
import { answerOf, arrayOf, bool, literal, nullable, num, object, optional, str, type Check } from '@/platform/api/check'
import type { Caller } from '@/platform/api/client'
import type { Message } from '@/platform/api/contract/messages'
import type {
  AwayMode,
  BusinessSettings,
  CatalogueItem,
  NewOrderBody,
  OpeningRange,
  OrderStatus,
  QuickReply,
  SendInvoiceBody,
  ShopChatAnswer,
  ShopLabel,
} from '@/platform/api/contract/shops'
import { path } from '@/platform/api/paths'
import { mySpacesResource } from './my-spaces'

/** Roles that work for a shop: they may send its products and invoices. */
export const SHOP_STAFF_ROLES: readonly string[] = ['owner', 'admin', 'staff']

const item: Check<CatalogueItem> = object<CatalogueItem>({ id: str, name: str, priceIqd: nullable(num), available: bool })
const catalogueList = answerOf('GET /orgs/{id}/catalogue', arrayOf(item))
const range = object<OpeningRange>({ day: num, open: str, close: str })
const away = object<{ mode: AwayMode; text: string }>({ mode: literal('off', 'closed', 'always'), text: str })
const settings = object<BusinessSettings>({
  address: str,
  mapUrl: nullable(str),
  hours: arrayOf(range),
  away: optional(away) as Check<BusinessSettings['away']>,
})
const businessAnswer = answerOf('GET /orgs/{id}/business', settings)
const savedAnswer = answerOf('PUT /orgs/{id}/business', settings)
const reply = object<QuickReply>({ id: str, title: str, body: str })
const replyList = answerOf('GET /orgs/{id}/quick-replies', arrayOf(reply))
const replyAnswer = answerOf('POST /orgs/{id}/quick-replies', reply)
const label = object<ShopLabel>({ id: str, name: str, color: literal('green', 'blue', 'amber', 'red', 'purple', 'grey') })
const labelList = answerOf('GET /orgs/{id}/labels', arrayOf(label))
const labelAnswer = answerOf('POST /orgs/{id}/labels', label)
const shopChatAnswer = answerOf('POST /orgs/{id}/shop-chat', object<ShopChatAnswer>({ chatId: str }))

/** Settings without an away answer are settings whose away answer is off. */
const withAway = (s: BusinessSettings): BusinessSettings => (s.away ? s : { ...s, away: { mode: 'off', text: '' } })

export function businessResource(c: Pick<Caller, 'call'>) {
  const mySpaces = mySpacesResource(c)
  return {
    spaces: mySpaces.mine,
    space: mySpaces.space,
    catalogue: async (orgId: string): Promise<CatalogueItem[]> => catalogueList(await c.call('GET', path`/orgs/${orgId}/catalogue`)),
    /**
     * The available products of every business space where the user is owner, admin or staff, in the
     * order of the spaces (the product and invoice sheets). A shop whose catalogue cannot be read is
     * left out.
     */
    staffProducts: async (): Promise<{ orgId: string; item: CatalogueItem }[]> => {
      const shops = (await mySpaces.mine()).filter((s) => s.kind === 'business' && s.myRole !== null && SHOP_STAFF_ROLES.includes(s.myRole))
      const lists = await Promise.all(
        shops.map(async (s) => {
          try {
            return (await catalogueList(await c.call('GET', path`/orgs/${s.id}/catalogue`)))
              .filter((i) => i.available)
              .map((i) => ({ orgId: s.id, item: i }))
          } catch {
            return []
          }
        }),
      )
      return lists.flat()
    },
    business: async (orgId: string): Promise<BusinessSettings> =>
      withAway(businessAnswer(await c.call('GET', path`/orgs/${orgId}/business`))),
    saveBusiness: async (orgId: string, body: BusinessSettings): Promise<BusinessSettings> =>
      withAway(savedAnswer(await c.call('PUT', path`/orgs/${orgId}/business`, body))),
    quickReplies: async (orgId: string): Promise<QuickReply[]> => replyList(await c.call('GET', path`/orgs/${orgId}/quick-replies`)),
    addQuickReply: async (orgId: string, body: { title: string; body: string }): Promise<QuickReply> =>
      replyAnswer(await c.call('POST', path`/orgs/${orgId}/quick-replies`, body)),
    removeQuickReply: async (orgId: string, replyId: string): Promise<unknown> =>
      c.call('DELETE', path`/orgs/${orgId}/quick-replies/${replyId}`),
    labels: async (orgId: string): Promise<ShopLabel[]> => labelList(await c.call('GET', path`/orgs/${orgId}/labels`)),
    addLabel: async (orgId: string, body: Pick<ShopLabel, 'name' | 'color'>): Promise<ShopLabel> =>
      labelAnswer(await c.call('POST', path`/orgs/${orgId}/labels`, body)),
    removeLabel: async (orgId: string, labelId: string): Promise<unknown> => c.call('DELETE', path`/orgs/${orgId}/labels/${labelId}`),
    /** The customer's chat with the shop. */
    openShopChat: async (orgId: string): Promise<string> => shopChatAnswer(await c.call('POST', path`/orgs/${orgId}/shop-chat`)).chatId,
    /** The chat's whole label set (staff only). */
    setChatLabels: async (chatId: string, labelIds: string[]): Promise<unknown> =>
      c.call('PUT', path`/chats/${chatId}/labels`, { labelIds }),
    sendProduct: async (chatId: string, itemId: string): Promise<unknown> => c.call('POST', path`/chats/${chatId}/product`, { itemId }),
    sendInvoice: async (chatId: string, body: SendInvoiceBody): Promise<unknown> => c.call('POST', path`/chats/${chatId}/invoice`, body),
    markInvoicePaid: async (chatId: string, messageId: Message['id']): Promise<unknown> =>
      c.call('POST', path`/chats/${chatId}/invoices/${messageId}/status`, { status: 'paid' }),
    sendOrder: async (chatId: string, body: NewOrderBody): Promise<unknown> => c.call('POST', path`/chats/${chatId}/orders`, body),
    setOrderStatus: async (chatId: string, orderId: string, status: OrderStatus): Promise<unknown> =>
      c.call('POST', path`/chats/${chatId}/orders/${orderId}/status`, { status }),
  }
}
export type BusinessResource = ReturnType<typeof businessResource>
