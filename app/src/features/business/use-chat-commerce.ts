// The shop side of an open chat: the products of the user's shops for the chat menu's product and
// invoice sheets (plain direct chats), and what the cards of orders, invoices and group calls do.
// After each change the cards' messages are read again, so a card shows its new state as soon as
// the server took it; a refused change is the card's to show.
import { useCallback, useMemo, useState } from 'react'
import type { ChatSummary } from '@/platform/api/contract/chats'
import type { ChatShop, OrderStatus, SendInvoiceBody } from '@/platform/api/contract/shops'
import type { Resources } from '@/platform/api/resources'
import { useResource } from '@/platform/api/use-resource'
import type { ShopProduct } from './invoice-model'

const NO_PRODUCTS: ShopProduct[] = []

/** What the structured cards of one chat do and need to know. */
export interface CardEnv {
  chatId: string
  userId: string
  /** The chat's shop, or null outside shop chats (order cards then have no buttons). */
  shop: ChatShop | null
  /** Moves an order on; settles once the chat's messages were read again. */
  setOrderStatus(orderId: string, status: OrderStatus): Promise<void>
  /** Marks the user's own invoice paid; settles once the chat's messages were read again. */
  markPaid(messageId: string): Promise<void>
  joinCall(): void
}

export type CommerceSheet = 'product' | 'invoice' | null

export interface ChatCommerce {
  products: ShopProduct[]
  /** The user is the customer of this shop chat. */
  shopCustomer: boolean
  sheet: CommerceSheet
  openSheet(sheet: Exclude<CommerceSheet, null>): void
  closeSheet(): void
  sendProduct(itemId: string): void
  sendInvoice(body: SendInvoiceBody): void
  cards: CardEnv
}

export function useChatCommerce(d: {
  resources: Resources
  chat: Pick<ChatSummary, 'id' | 'kind' | 'mls' | 'secret' | 'shop'>
  userId: string
  loadMessages(chatId: string): Promise<void>
  refreshChats(): Promise<void>
  fail(err: unknown): void
  joinCall(): void
}): ChatCommerce {
  const { resources, chat, userId, loadMessages, refreshChats, fail, joinCall } = d
  const chatId = chat.id
  const plainDirect = chat.kind === 'direct' && !chat.mls && !chat.secret
  const products = useResource(
    plainDirect ? () => resources.business.staffProducts() : null,
    [resources, chatId, plainDirect],
    NO_PRODUCTS,
  ).data
  const [sheet, setSheet] = useState<CommerceSheet>(null)
  const reload = useCallback(() => loadMessages(chatId).catch(() => {}), [loadMessages, chatId])

  const sendProduct = useCallback(
    (itemId: string) => void resources.business.sendProduct(chatId, itemId).then(reload, fail),
    [resources, chatId, reload, fail],
  )
  const sendInvoice = useCallback(
    (body: SendInvoiceBody) => void resources.business.sendInvoice(chatId, body).then(reload, fail),
    [resources, chatId, reload, fail],
  )

  const shop = chat.shop ?? null
  const cards = useMemo<CardEnv>(
    () => ({
      chatId,
      userId,
      shop,
      setOrderStatus: async (orderId, status) => {
        await resources.business.setOrderStatus(chatId, orderId, status)
        await reload()
      },
      markPaid: async (messageId) => {
        await resources.business.markInvoicePaid(chatId, messageId)
        await reload()
        void refreshChats().catch(() => {})
      },
      joinCall,
    }),
    [chatId, userId, shop, resources, reload, refreshChats, joinCall],
  )

  return {
    products,
    shopCustomer: shop !== null && shop.customerId === userId,
    sheet,
    openSheet: setSheet,
    closeSheet: useCallback(() => setSheet(null), []),
    sendProduct,
    sendInvoice,
    cards,
  }
}
