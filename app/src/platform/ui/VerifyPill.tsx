import { Text, View } from 'react-native'
import type { StringKey } from '@/shared/texts/keys'
import { C, FIXED } from './theme'
import type { Translate } from './types'

export type VerifyStatus = 'verified' | 'pending' | 'rejected' | 'none'

const LOOK: Readonly<Record<VerifyStatus, { ground: string; ink: string; key: StringKey; prefix: string }>> = {
  verified: { ground: '#E3F3EF', ink: C.primary, key: 'verified', prefix: '✔ ' },
  pending: { ground: FIXED.warnGround, ink: FIXED.warnText, key: 'verifyPending', prefix: '' },
  rejected: { ground: FIXED.errorGround, ink: C.danger, key: 'verifyRejected', prefix: '' },
  none: { ground: '#EEE', ink: C.muted, key: 'notVerified', prefix: '' },
}

export interface VerifyPillProps {
  status: VerifyStatus
  t: Translate
}

export function VerifyPill({ status, t }: VerifyPillProps) {
  const look = LOOK[status] ?? LOOK.none
  return (
    <View
      style={{
        alignSelf: 'flex-start',
        borderRadius: 999,
        paddingHorizontal: 10,
        paddingVertical: 3,
        backgroundColor: look.ground,
      }}
    >
      <Text style={{ color: look.ink, fontSize: 12, fontWeight: '700' }}>{look.prefix + t(look.key)}</Text>
    </View>
  )
}
