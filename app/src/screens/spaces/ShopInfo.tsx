// The shop card of a business space: open or closed now, the opening hours, the address and map,
// and for the shop's staff the way to the business tools, for customers the chat with the shop.
import { Linking, Text, View } from 'react-native'
import { DAY_KEYS, hoursLines, isOpenAt } from '@/features/business/hours'
import { mapLink } from '@/features/business/shop'
import { useShopInfo } from '@/features/business/use-shop-info'
import { LRI, PDI } from '@/shared/texts'
import { C, s } from '@/platform/ui'
import { Card, LinkRow } from './parts'

export interface ShopInfoProps {
  orgId: string
  /** Owner, admin or staff of the shop. */
  staff: boolean
  onError(err: unknown): void
}

export function ShopInfo({ orgId, staff, onError }: ShopInfoProps) {
  const { t, rtl, shop, messageShop, openTools } = useShopInfo(orgId, onError)
  const start = rtl ? 'right' : 'left'

  if (!shop) return null
  const open = isOpenAt(shop.hours, new Date())
  const map = mapLink(shop.mapUrl)
  const lines = hoursLines(shop.hours)
  return (
    <Card testID="shop-info">
      {/* A shop without opening hours is neither open nor closed by them. */}
      {open !== null ? (
        <Text testID="shop-open" style={{ color: open ? C.success : C.danger, fontWeight: '700', textAlign: start }}>
          {`● ${t(open ? 'openNow' : 'closedNow')}`}
        </Text>
      ) : null}
      {lines.length > 0 ? (
        <View style={{ gap: 2 }}>
          <Text style={{ color: C.text, fontWeight: '600', textAlign: start }}>{t('openingHours')}</Text>
          {lines.map((line) => (
            <Text key={line.day} style={[s.muted, { textAlign: start }]}>
              {`${t(DAY_KEYS[line.day]!)}: ${LRI}${line.text}${PDI}`}
            </Text>
          ))}
        </View>
      ) : null}
      {shop.address ? <Text style={{ color: C.text, textAlign: start }}>{`📍 ${shop.address}`}</Text> : null}
      {map ? (
        <LinkRow rtl={rtl} testID="shop-map" text={`🗺 ${t('openMap')} · ${map.host}`} onPress={() => void Linking.openURL(map.href)} />
      ) : null}
      {staff ? (
        <LinkRow rtl={rtl} testID="shop-tools" text={`🧰 ${t('businessTools')}`} onPress={openTools} />
      ) : (
        <>
          <LinkRow rtl={rtl} testID="message-shop" text={`💬 ${t('messageShop')}`} onPress={() => void messageShop()} />
          <Text style={[s.muted, { textAlign: start }]}>{t('shopChatNote')}</Text>
        </>
      )}
    </Card>
  )
}
