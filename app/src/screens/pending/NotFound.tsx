// The screen of a path that leads nowhere: it says so and offers the way back to the start.
import { Text, View } from 'react-native'
import { useOptionalApp } from '../../state/context'
import { useBack } from '../../state/navigation'
import { Button } from '../../ui/Button'
import { Header } from '../../ui/Header'
import { IconBtn } from '../../ui/IconBtn'
import { C } from '../../ui/theme'
import type { Lang } from '../../texts'
import { t as lookup } from '../../texts/lookup'

export default function NotFound() {
  // Reachable signed in or out, before the app state is ready too.
  const app = useOptionalApp()
  const lang: Lang = app?.lang ?? 'ar'
  const t = app?.t ?? ((key: 'back' | 'pageNotFound') => lookup(lang, key))
  // The start is the chat list when signed in; signed out it is the sign-in screen.
  const goBack = useBack(app?.token ? '/' : '/login')
  return (
    <View style={{ flex: 1, backgroundColor: C.background }} testID="screen-not-found">
      <Header title="" left={<IconBtn label={`${app?.rtl === false ? '‹' : '›'} ${t('back')}`} onPress={goBack} testID="not-found-back" />} />
      <View style={{ flex: 1, alignItems: 'center', justifyContent: 'center', gap: 16, padding: 32 }}>
        <Text style={{ fontSize: 16, color: C.text, textAlign: 'center' }}>{t('pageNotFound')}</Text>
        <Button title={t('back')} kind="ghost" onPress={goBack} />
      </View>
    </View>
  )
}
