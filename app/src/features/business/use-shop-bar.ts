// The shop bar's model: which sheet is open, the shop's quick replies and labels (for its staff),
// the chat's labels, and the order draft with its sending. Label toggles apply at once and go to the
// server one at a time, in order, each as the whole set it leads to, so two quick toggles never undo
// each other. Failures are told through `onError` in the language of the moment.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react'
import type { ChatShop, QuickReply, ShopLabel } from '@/platform/api/contract/shops'
import { newClientId } from '@/platform/outbox/items'
import { useActions, useSession, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { errorKey } from '@/shared/texts'
import { ChatLabelQueue } from './labels-model'
import { draftTotal, newOrderDraft, orderToSend, withItems, type OrderDraft } from './order-model'

type ShopBarOpen = 'order' | 'replies' | 'labels' | null

export function useShopBar(chatId: string, shop: ChatShop, onError: (text: string) => void) {
  const t = useT()
  const app = useActions()
  const { business } = useResources()
  const userId = useSession((s) => s.userId)
  const staff = shop.customerId !== userId
  const [open, setOpen] = useState<ShopBarOpen>(null)
  const [replies, setReplies] = useState<QuickReply[]>([])
  const [labels, setLabels] = useState<ShopLabel[]>([])
  const [order, setOrder] = useState<OrderDraft>(() => newOrderDraft(''))
  const [sending, setSending] = useState(false)
  const fail = (err: unknown) => onError(t(errorKey(err)))
  const failRef = useRef(fail)
  failRef.current = fail

  // One queue for the chat, made once; it reports through the current props.
  const queue = useMemo(
    () =>
      new ChatLabelQueue(
        shop.labels,
        (labelIds) => business.setChatLabels(chatId, labelIds),
        (err) => failRef.current(err),
        () => void app.refreshChats().catch(() => {}),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [chatId],
  )
  useSyncExternalStore(
    (listener) => queue.subscribe(listener),
    () => queue.labels,
  )
  const chatLabels = queue.labels
  // The chat list's labels are taken while no change of ours is on its way.
  useEffect(() => queue.sync(shop.labels), [queue, shop.labels])

  useEffect(() => {
    if (!staff) return
    business.quickReplies(shop.orgId).then(setReplies, () => {})
    business.labels(shop.orgId).then(setLabels, () => {})
  }, [business, shop.orgId, staff])

  const startOrder = () => {
    setOrder(newOrderDraft(newClientId()))
    setOpen('order')
    business.catalogue(shop.orgId).then((items) => setOrder((d) => withItems(d, items)), fail)
  }

  const sendOrder = () => {
    if (sending) return
    const outcome = orderToSend(order)
    if (outcome.kind === 'empty') return onError(t('orderEmpty'))
    if (outcome.kind === 'overflow') return
    setSending(true)
    business
      .sendOrder(chatId, outcome.body)
      .then(
        () => {
          setOpen(null)
          return app.loadMessages(chatId).catch(() => {})
        },
        // The sheet stays open with its client id: sending again is the same order to the server.
        fail,
      )
      .finally(() => setSending(false))
  }

  return {
    staff,
    open,
    setOpen,
    replies,
    labels,
    chatLabels,
    toggleLabel: (labelId: string) => queue.toggle(labelId),
    order,
    setOrder,
    total: draftTotal(order),
    startOrder,
    sendOrder,
  }
}
