// The bar above the composer of a shop chat: a new order (customer and staff), and for the shop's
// staff its quick replies and the chat's labels. Label toggles apply at once to the bar and the sheet
// and go to the server one at a time, in order, each as the whole set it leads to, so two quick
// toggles never undo each other.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react'
import { Pressable, ScrollView, Text, TextInput, View } from 'react-native'
import type { ChatShop, QuickReply, ShopLabel } from '@/platform/api/contract/shops'
import { ChatLabelQueue } from '@/features/business/labels-model'
import {
  draftTotal,
  newOrderDraft,
  ORDER_NOTE_MAX,
  orderToSend,
  stepCount,
  withItems,
  type OrderDraft,
} from '@/features/business/order-model'
import { quickReplyLabel } from '@/features/business/settings-model'
import { LABEL_INK } from '@/features/business/shop'
import { fmtPrice } from '@/shared/lib/formats'
import { newClientId } from '@/platform/outbox/items'
import { useActions, useSession, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { errorKey } from '@/shared/texts'
import { C, Chip, Sheet, s } from '@/platform/ui'
import { isolate } from '@/shared/texts/bidi'

export interface ShopBarProps {
  chatId: string
  shop: ChatShop
  /** Puts a text into the composer. */
  onQuickReply(text: string): void
  /** Shows a text as an error toast. */
  onError(text: string): void
}

type Open = 'order' | 'replies' | 'labels' | null

export function ShopBar({ chatId, shop, onQuickReply, onError }: ShopBarProps) {
  const t = useT()
  const app = useActions()
  const { business } = useResources()
  const userId = useSession((s) => s.userId)
  const staff = shop.customerId !== userId
  const [open, setOpen] = useState<Open>(null)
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
  useSubscribe(queue)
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

  const total = draftTotal(order)
  const shown = labels.filter((l) => chatLabels.includes(l.id))
  return (
    <View testID="shop-bar" style={{ backgroundColor: C.surface, borderTopWidth: 1, borderTopColor: C.line, paddingVertical: 6, gap: 6 }}>
      {staff && shown.length > 0 ? (
        <View testID="chat-labels" style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 6, paddingHorizontal: 10 }}>
          {shown.map((l) => (
            <Text
              key={l.id}
              style={{
                backgroundColor: LABEL_INK[l.color].bg,
                color: LABEL_INK[l.color].text,
                borderRadius: 10,
                paddingHorizontal: 8,
                paddingVertical: 2,
                fontSize: 12,
                fontWeight: '600',
              }}
            >
              {l.name}
            </Text>
          ))}
        </View>
      ) : null}
      <ScrollView horizontal contentContainerStyle={{ gap: 8, paddingHorizontal: 10 }}>
        <Chip role="button" compact label={`🛒 ${t('newOrder')}`} onPress={startOrder} testID="shop-new-order" />
        {staff ? (
          <Chip role="button" compact label={`⚡ ${t('quickReplies')}`} onPress={() => setOpen('replies')} testID="shop-quick-replies" />
        ) : null}
        {staff ? (
          <Chip role="button" compact label={`🏷 ${t('chatLabels')}`} onPress={() => setOpen('labels')} testID="shop-labels" />
        ) : null}
      </ScrollView>

      {open === 'order' ? (
        <Sheet
          visible
          title={`${t('newOrder')} · ${isolate(shop.org)}`}
          note={t('orderCash')}
          cancelLabel={t('cancel')}
          onClose={() => setOpen(null)}
          actions={[
            {
              id: 'order-send',
              keepOpen: true,
              // A total too large to tell is not shown, and such an order is not sent.
              label: `${t('orderSend')} · ${t('total')} ${total === null ? '—' : fmtPrice(total, t)}`,
              onPress: sendOrder,
            },
          ]}
        >
          <ScrollView style={{ maxHeight: 340 }} testID="order-items">
            {order.items.length === 0 ? <Text style={[s.muted, { textAlign: 'center', padding: 10 }]}>{t('noItems')}</Text> : null}
            {order.items.map((item) => {
              const n = order.counts[item.id] ?? 0
              return (
                <View
                  key={item.id}
                  testID={`order-item-${item.name}`}
                  style={{ flexDirection: 'row', alignItems: 'center', gap: 8, paddingVertical: 6, paddingHorizontal: 6 }}
                >
                  <View style={{ flex: 1, alignItems: 'flex-start' }}>
                    <Text style={{ color: C.text, fontWeight: '600' }}>{isolate(item.name)}</Text>
                    <Text style={s.muted}>{fmtPrice(item.priceIqd, t)}</Text>
                  </View>
                  <Round label="−" onPress={() => setOrder((d) => stepCount(d, item.id, -1))} testID="order-minus" />
                  <Text testID="order-count" style={{ minWidth: 34, textAlign: 'center', color: C.text, fontWeight: '700' }}>
                    {n}
                  </Text>
                  <Round label="+" onPress={() => setOrder((d) => stepCount(d, item.id, 1))} testID="order-plus" />
                </View>
              )
            })}
          </ScrollView>
          <TextInput
            value={order.note}
            onChangeText={(note) => setOrder((d) => ({ ...d, note }))}
            placeholder={t('orderNote')}
            placeholderTextColor={C.muted}
            aria-label={t('orderNote')}
            maxLength={ORDER_NOTE_MAX}
            testID="order-note"
            style={[s.input, { marginVertical: 8 }]}
          />
        </Sheet>
      ) : null}

      {open === 'replies' ? (
        <Sheet
          visible
          title={t('quickReplies')}
          note={replies.length === 0 ? t('noQuickReplies') : null}
          cancelLabel={t('cancel')}
          onClose={() => setOpen(null)}
          actions={replies.map((r) => ({ id: `quick-reply-${r.id}`, label: quickReplyLabel(r), onPress: () => onQuickReply(r.body) }))}
        />
      ) : null}

      {open === 'labels' ? (
        <Sheet
          visible
          title={t('chatLabels')}
          note={labels.length > 0 ? t('labelsStaffOnly') : t('noLabels')}
          cancelLabel={t('ok')}
          onClose={() => setOpen(null)}
          actions={labels.map((l) => ({
            id: `toggle-label-${l.name}`,
            keepOpen: true,
            label: chatLabels.includes(l.id) ? `✔ ${l.name}` : l.name,
            onPress: () => queue.toggle(l.id),
          }))}
        />
      ) : null}
    </View>
  )
}

function useSubscribe(queue: ChatLabelQueue): void {
  useSyncExternalStore(
    (listener) => queue.subscribe(listener),
    () => queue.labels,
  )
}

function Round({ label, onPress, testID }: { label: string; onPress: () => void; testID: string }) {
  return (
    <Pressable
      role="button"
      aria-label={label}
      onPress={onPress}
      testID={testID}
      style={{ width: 34, height: 34, borderRadius: 17, backgroundColor: C.primary, alignItems: 'center', justifyContent: 'center' }}
    >
      <Text style={{ color: C.primaryText, fontSize: 18, fontWeight: '700' }}>{label}</Text>
    </Pressable>
  )
}
