// The stand-in for a screen whose code does not exist yet: it says so plainly and offers a way back.
// It draws no content of its own, so nothing on it can be mistaken for data.
import { Text, View } from 'react-native'
import { translatorFor, useOptionalPreferences } from '@/state/hooks'
import { useBack } from '@/routing/navigation'
import { Button } from '@/ui/Button'
import { Header } from '@/ui/Header'
import { IconBtn } from '@/ui/IconBtn'
import { C } from '@/ui/theme'
import { RTL, type Lang } from '@/texts'

const NOT_BUILT: Record<Lang, string> = {
  ar: 'هذه الشاشة غير متوفرة بعد في هذا الإصدار.',
  ckb: 'ئەم پەڕەیە هێشتا لەم وەشانەدا بەردەست نییە.',
  en: 'This screen is not available in this version yet.',
}

export interface PendingProps {
  /** The route's path, shown so that the screen can be told apart. */
  route: string
  /** Where "back" goes when there is no history. */
  back?: string
}

export default function Pending({ route, back = '/' }: PendingProps) {
  const lang: Lang = useOptionalPreferences((s) => s.lang)
  const t = translatorFor(lang)
  const goBack = useBack(back)
  return (
    <View style={{ flex: 1, backgroundColor: C.background }} testID="screen-pending">
      <Header title={route} left={<IconBtn label={RTL[lang] ? '›' : '‹'} onPress={goBack} testID="pending-back" />} />
      <View style={{ flex: 1, alignItems: 'center', justifyContent: 'center', gap: 16, padding: 32 }}>
        <Text style={{ fontSize: 15, color: C.muted, textAlign: 'center' }}>{NOT_BUILT[lang]}</Text>
        <Button title={t('back')} kind="ghost" onPress={goBack} />
      </View>
    </View>
  )
}
