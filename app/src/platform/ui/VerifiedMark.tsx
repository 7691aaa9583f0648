import { Text, View } from 'react-native'
import { C } from './theme'
import type { Translate } from './types'

export interface VerifiedMarkProps {
  t: Translate
  size?: number
  /** White ground with a primary mark, for use on primary ground. */
  inverse?: boolean
}

export function VerifiedMark({ t, size = 14, inverse = false }: VerifiedMarkProps) {
  const box = size + 4
  return (
    <View
      role="img"
      aria-label={t('verifiedChannelBadge')}
      style={{
        width: box,
        height: box,
        borderRadius: box / 2,
        backgroundColor: inverse ? '#FFFFFF' : C.primary,
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <Text aria-hidden style={{ color: inverse ? C.primary : '#FFFFFF', fontSize: size - 4, fontWeight: '800', lineHeight: size }}>
        ✔
      </Text>
    </View>
  )
}
