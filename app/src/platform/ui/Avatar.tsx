import { Text, View, type StyleProp, type ViewStyle } from 'react-native'
import { avatarInitial } from './initial'
import { C } from './theme'

export interface AvatarProps {
  name: string | null | undefined
  size?: number
  style?: StyleProp<ViewStyle>
}

export function Avatar({ name, size = 44, style }: AvatarProps) {
  return (
    <View
      style={[
        {
          width: size,
          height: size,
          borderRadius: size / 3,
          backgroundColor: C.primary,
          alignItems: 'center',
          justifyContent: 'center',
          flexShrink: 0,
        },
        style,
      ]}
    >
      <Text style={{ color: C.primaryText, fontSize: 0.42 * size, fontWeight: '700' }}>{avatarInitial(name)}</Text>
    </View>
  )
}
