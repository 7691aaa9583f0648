import { useState } from 'react'
import { Text, View } from 'react-native'
import type { MlsUnreadable } from '@/state/views'
import { Button } from '@/platform/ui/Button'
import { C, FIXED } from '@/platform/ui/theme'
import type { Translate } from '@/platform/ui/types'

export interface DeviceUnreadableNoticeProps {
  t: Translate
  /** Why this desktop's encrypted message store could not be read, or null when it could. */
  reason: MlsUnreadable | null
  /** Starts a new device on this desktop in place of the unreadable one. */
  onNewDevice: () => Promise<void>
}

/**
 * What the user meets, on the chat list and in the settings, once this desktop's encrypted message store
 * could not be read: what happened, that nothing was deleted, and the one way on, which only this button
 * takes.
 */
export function DeviceUnreadableNotice({ t, reason, onNewDevice }: DeviceUnreadableNoticeProps) {
  const [busy, setBusy] = useState(false)
  if (reason === null) return null
  const onPress = () => {
    setBusy(true)
    onNewDevice().finally(() => setBusy(false))
  }
  return (
    <View
      testID="mls-unreadable"
      role="alert"
      style={{ backgroundColor: FIXED.warnGround, padding: 12, gap: 6, borderBottomWidth: 1, borderBottomColor: C.line }}
    >
      <Text style={{ color: FIXED.warnText, fontSize: 15, fontWeight: '700' }}>{t('mlsUnreadableTitle')}</Text>
      <Text style={{ color: FIXED.warnText, fontSize: 13 }}>{t(reason === 'damaged' ? 'mlsStoreDamaged' : 'mlsStoreLocked')}</Text>
      <Text style={{ color: FIXED.warnText, fontSize: 13 }}>{t('mlsUnreadableKept')}</Text>
      <Text style={{ color: FIXED.warnText, fontSize: 13 }}>{t('mlsUnreadableWhat')}</Text>
      <Button title={t('mlsNewDevice')} onPress={onPress} disabled={busy} testID="mls-new-device" />
    </View>
  )
}
