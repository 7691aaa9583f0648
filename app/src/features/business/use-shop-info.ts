// The shop card's model: the shop's settings (nothing until they load; a failed read shows no card),
// and a customer's chat with the shop, opened once the chat list is read again; a failure goes to
// the space screen's banner.
import { useRouter } from 'expo-router'
import { useEffect, useState } from 'react'
import type { BusinessSettings } from '@/platform/api/contract/shops'
import { to } from '@/shared/routing/routes'
import { useActions, useRtl, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'

export function useShopInfo(orgId: string, onError: (err: unknown) => void) {
  const { business } = useResources()
  const app = useActions()
  const router = useRouter()
  const t = useT()
  const rtl = useRtl()
  const [shop, setShop] = useState<BusinessSettings | null>(null)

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

  const messageShop = async () => {
    try {
      const chatId = await business.openShopChat(orgId)
      await app.refreshChats().catch(() => {})
      router.push(to.chat(chatId))
    } catch (err) {
      onError(err)
    }
  }
  const openTools = () => router.push(to.business(orgId))

  return { t, rtl, shop, messageShop, openTools }
}

export type ShopInfoModel = ReturnType<typeof useShopInfo>
