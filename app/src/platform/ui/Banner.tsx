import { Text, View } from 'react-native'
import { C, FIXED } from './theme'

export interface BannerProps {
  text: string | null | undefined
  kind?: 'info' | 'error'
  testID?: string
}

/** A short notice; an empty text draws nothing and takes no space. */
export function Banner({ text, kind = 'info', testID }: BannerProps) {
  if (!text) return null
  const error = kind === 'error'
  return (
    <View
      testID={testID}
      role={error ? 'alert' : undefined}
      style={{
        marginHorizontal: 10,
        marginVertical: 6,
        padding: 10,
        borderRadius: 10,
        backgroundColor: error ? FIXED.errorGround : FIXED.infoGround,
      }}
    >
      <Text style={{ textAlign: 'center', color: error ? C.danger : C.primary }}>{text}</Text>
    </View>
  )
}
