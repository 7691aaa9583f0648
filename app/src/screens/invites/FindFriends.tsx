// Finding friends on the desktop: what the phone app does with contacts, and that it happens there.
import { ScrollView, Text, View } from 'react-native'
import { useT } from '@/state/hooks'
import { Button, C, Header, IconBtn, s } from '@/platform/ui'

export default function FindFriends({ back }: { back(): void }) {
  const t = useT()
  const card = (title: 'ffWhatLeaves' | 'ffServerKeeps', body: 'ffWhatLeavesBody' | 'ffServerKeepsBody') => (
    <View style={{ borderWidth: 1, borderColor: C.line, borderRadius: 12, padding: 12, gap: 4, backgroundColor: C.surface }}>
      <Text style={{ fontWeight: '700', color: C.text }}>{t(title)}</Text>
      <Text style={{ color: C.text }}>{t(body)}</Text>
    </View>
  )
  return (
    <View style={s.screen}>
      <Header title={t('ffTitle')} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <ScrollView contentContainerStyle={{ padding: 16, gap: 12 }}>
        <Text style={{ fontSize: 20, fontWeight: '700', color: C.text }}>{t('ffWhyTitle')}</Text>
        <Text style={{ color: C.text }}>{t('ffWhyIntro')}</Text>
        {card('ffWhatLeaves', 'ffWhatLeavesBody')}
        {card('ffServerKeeps', 'ffServerKeepsBody')}
        <Text style={s.muted}>{t('ffYourChoice')}</Text>
        <Text testID="ff-phone-only" style={{ color: C.text, fontWeight: '600' }}>
          {t('ffPhoneOnly')}
        </Text>
        <Button kind="ghost" title={t('ffNotNow')} onPress={back} />
      </ScrollView>
    </View>
  )
}
