// A shop's settings screen: for the space's owner and admins the address, map link, opening hours
// and away message; for all of the shop's staff the quick replies and the chat labels. The settings
// card offers nothing to save until the shop's settings have loaded: a failed load shows its error
// with a retry, never an empty form whose save would wipe what the shop has stored. The screen's
// model holds its data and actions; each section draws one part of it.
import { ScrollView, Text, View } from 'react-native'
import { useBusinessTools } from '@/features/business/use-business-tools'
import { Banner, Header, IconBtn, s } from '@/platform/ui'
import { ChatLabels, QuickReplies, ShopSettings } from './BusinessToolsSections'

export default function BusinessTools({ orgId }: { orgId: string }) {
  const m = useBusinessTools(orgId)
  const { t, notice } = m
  return (
    <View style={s.screen} testID="business-tools">
      <Header title={t('businessTools')} sub={m.space?.name ?? ''} left={<IconBtn label={t('back')} onPress={m.back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 14, gap: 12, maxWidth: 720, width: '100%', alignSelf: 'center' }}>
        <Banner text={notice ? t(notice.key) : null} kind={notice?.kind} testID="business-banner" />
        {m.manager ? <ShopSettings m={m} /> : null}
        <Text style={s.muted}>{t('labelsStaffOnly')}</Text>
        <QuickReplies m={m} />
        <ChatLabels m={m} />
      </ScrollView>
    </View>
  )
}
