// The screen of a path that leads nowhere: it says so and offers the way back to the start.
import { Text, View } from 'react-native'
import { translatorFor, useOptionalPreferences, useOptionalSession } from '@/state/hooks'
import { useBack } from '@/shared/routing/navigation'
import { Button } from '@/platform/ui/Button'
import { Header } from '@/platform/ui/Header'
import { IconBtn } from '@/platform/ui/IconBtn'
import { C } from '@/platform/ui/theme'
import { RTL, type Lang } from '@/shared/texts'

export default function NotFound() {
  // Reachable signed in or out, before the app state is ready too.
  const lang: Lang = useOptionalPreferences((s) => s.lang)
  const t = translatorFor(lang)
  const signedIn = useOptionalSession((s) => s.token !== null)
  // The start is the chat list when signed in; signed out it is the sign-in screen.
  const goBack = useBack(signedIn ? '/' : '/login')
  return (
    <View style={{ flex: 1, backgroundColor: C.background }} testID="screen-not-found">
      <Header title="" left={<IconBtn label={`${RTL[lang] ? '›' : '‹'} ${t('back')}`} onPress={goBack} testID="not-found-back" />} />
      <View style={{ flex: 1, alignItems: 'center', justifyContent: 'center', gap: 16, padding: 32 }}>
        <Text style={{ fontSize: 16, color: C.text, textAlign: 'center' }}>{t('pageNotFound')}</Text>
        <Button title={t('back')} kind="ghost" onPress={goBack} />
      </View>
    </View>
  )
}
