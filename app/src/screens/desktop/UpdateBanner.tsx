import { Text, View } from 'react-native'
import { Button } from '@/platform/ui/Button'
import { C } from '@/platform/ui/theme'
import type { Translate } from '@/platform/ui/types'

export interface UpdateBannerProps {
  version: string | null
  t: Translate
  onRestart: () => void
}

/** The strip above the page while a downloaded update waits to be installed. */
export function UpdateBanner({ version, t, onRestart }: UpdateBannerProps) {
  if (version === null) return null
  return (
    <View
      testID="desktop-update"
      style={{
        flexDirection: 'row',
        alignItems: 'center',
        justifyContent: 'space-between',
        gap: 12,
        paddingHorizontal: 16,
        paddingVertical: 8,
        backgroundColor: C.surface,
        borderBottomWidth: 1,
        borderBottomColor: C.line,
      }}
    >
      <Text style={{ color: C.text, flexShrink: 1 }}>{t('updateReady', { version })}</Text>
      <Button title={t('updateRestart')} onPress={onRestart} />
    </View>
  )
}
