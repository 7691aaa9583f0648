// The shop card of a business space: open or closed now, the opening hours, the address and map,
// and for the shop's staff the way to the business tools, for customers the chat with the shop.
import { useRouter } from 'expo-router'
import { useEffect, useState } from 'react'
import { Linking, Text, View } from 'react-native'
import type { BusinessSettings } from '@/platform/api/contract/shops'
import { DAY_KEYS, hoursLines, isOpenAt } from '@/features/business/hours'
import { mapLink } from '@/features/business/shop'
import { useActions, useRtl, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import { to } from '@/shared/routing/routes'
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
  const { business } = useResources()
  const app = useActions()
  const router = useRouter()
  const t = useT()
  const rtl = useRtl()
  const [shop, setShop] = useState<BusinessSettings | null>(null)
  const start = rtl ? 'right' : 'left'

  useEffect(() => {
    let live = true
    business.business(orgId).then(
      (settings) => live && setShop(settings),
      () => {},
    )
    return () => {
      live = false
    }
  }, [business, orgId])

  if (!shop) return null
  const open = isOpenAt(shop.hours, new Date())
  const map = mapLink(shop.mapUrl)
  const lines = hoursLines(shop.hours)
  const messageShop = async () => {
    try {
      const chatId = await business.openShopChat(orgId)
      await app.refreshChats().catch(() => {})
      router.push(to.chat(chatId))
    } catch (err) {
      onError(err)
    }
  }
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
        <LinkRow rtl={rtl} testID="shop-tools" text={`🧰 ${t('businessTools')}`} onPress={() => router.push(to.business(orgId))} />
      ) : (
        <>
          <LinkRow rtl={rtl} testID="message-shop" text={`💬 ${t('messageShop')}`} onPress={() => void messageShop()} />
          <Text style={[s.muted, { textAlign: start }]}>{t('shopChatNote')}</Text>
        </>
      )}
    </Card>
  )
}
