import { Text, View } from 'react-native'
import { appName } from '@/shared/texts/brand'
import { C } from '@/platform/ui/theme'
import type { Translate } from '@/platform/ui/types'

export interface PickChatProps {
  t: Translate
  lang: string
  /** The MLS engine runs on this device. */
  mlsOn: boolean
}

/** The right pane of the wide layout before a chat is chosen. */
export function PickChat({ t, lang, mlsOn }: PickChatProps) {
  return (
    <View style={{ flex: 1, alignItems: 'center', justifyContent: 'center', gap: 12, padding: 32, backgroundColor: C.background }}>
      <Text style={{ fontSize: 28, fontWeight: '800', color: C.primary }}>{appName(lang)}</Text>
      <Text style={{ fontSize: 16, color: C.text, textAlign: 'center' }}>{t('webPickChat')}</Text>
      {mlsOn ? (
        <Text style={{ fontSize: 13, color: C.muted, maxWidth: 420, lineHeight: 20, textAlign: 'center' }}>{`🔒 ${t('webKeysHere')}`}</Text>
      ) : null}
    </View>
  )
}
