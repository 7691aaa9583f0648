// The safety number of a chat. It needs the protected key store, which the desktop lacks, so after a
// moment of looking it says that no safety number is available yet.
import { useEffect, useState } from 'react'
import { ActivityIndicator, Text, View } from 'react-native'
import { useChatList, useT } from '@/state'
import { to } from '@/shared/routing/routes'
import { useBack } from '@/shared/routing/navigation'
import { isolate } from '@/shared/texts'
import { C, Header, IconBtn, s } from '@/platform/ui'

export interface SafetyNumberProps {
  chatId: string
}

export default function SafetyNumber({ chatId }: SafetyNumberProps) {
  const t = useT()
  const back = useBack(to.chat(chatId))
  const title = useChatList((s) => s.chats.find((c) => c.id === chatId)?.title ?? '')
  // The desktop has no protected key store, so no safety-number source.
  const safety = null
  const [looked, setLooked] = useState(false)
  useEffect(() => {
    const timer = setTimeout(() => setLooked(true), 0)
    return () => clearTimeout(timer)
  }, [safety, chatId])
  return (
    <View style={s.screen}>
      <Header title={t('safetyNumber')} sub={isolate(title)} left={<IconBtn label={t('back')} onPress={back} testID="back" />} />
      <View style={{ flex: 1, alignItems: 'center', justifyContent: 'center', padding: 24 }}>
        {looked && safety === null ? (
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
