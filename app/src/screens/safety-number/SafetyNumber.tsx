// The safety number of a chat. It needs the protected key store, which the desktop lacks, so after a
// moment of looking it says that no safety number is available yet.
import { useEffect, useState } from 'react'
import { ActivityIndicator, Text, View } from 'react-native'
import { to, useApp, useBack } from '../../state'
import { isolate } from '../../texts'
import { C, Header, IconBtn, s } from '../../ui'

export interface SafetyNumberProps {
  chatId: string
}

export default function SafetyNumber({ chatId }: SafetyNumberProps) {
  const app = useApp()
  const { t } = app
  const back = useBack(to.chat(chatId))
  const title = app.chats.find((c) => c.id === chatId)?.title ?? ''
  const [looked, setLooked] = useState(false)
  useEffect(() => {
    // The app state offers no safety-number source on the desktop (app.safety is null).
    const timer = setTimeout(() => setLooked(true), 0)
    return () => clearTimeout(timer)
  }, [app.safety, chatId])
  return (
    <View style={s.screen}>
      <Header title={t('safetyNumber')} sub={isolate(title)} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <View style={{ flex: 1, alignItems: 'center', justifyContent: 'center', padding: 24 }}>
        {looked && app.safety === null ? (
          <Text style={{ color: C.text, textAlign: 'center', lineHeight: 22, fontSize: 15 }} testID="safety-not-ready">
            {t('safetyNotReady')}
          </Text>
        ) : (
          <ActivityIndicator color={C.primary} size="large" />
        )}
      </View>
    </View>
  )
}
