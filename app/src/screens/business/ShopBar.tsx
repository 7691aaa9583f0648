// The bar above the composer of a shop chat: a new order (customer and staff), and for the shop's
// staff its quick replies and the chat's labels. Label toggles apply at once to the bar and the sheet
// and go to the server one at a time, in order, each as the whole set it leads to, so two quick
// toggles never undo each other.
import { Pressable, ScrollView, Text, TextInput, View } from 'react-native'
import type { ChatShop } from '@/platform/api/contract/shops'
import { ORDER_NOTE_MAX, stepCount } from '@/features/business/order-model'
import { quickReplyLabel } from '@/features/business/settings-model'
import { LABEL_INK } from '@/features/business/shop'
import { useShopBar } from '@/features/business/use-shop-bar'
import { fmtPrice } from '@/shared/lib/formats'
import { useT } from '@/state/hooks'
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

export function ShopBar({ chatId, shop, onQuickReply, onError }: ShopBarProps) {
  const t = useT()
  const { staff, open, setOpen, replies, labels, chatLabels, toggleLabel, order, setOrder, total, startOrder, sendOrder } = useShopBar(
    chatId,
    shop,
    onError,
  )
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
            onPress: () => toggleLabel(l.id),
          }))}
        />
      ) : null}
    </View>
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
