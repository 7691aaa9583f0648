import { Pressable, Text } from 'react-native'
import { C, s } from './theme'

export interface IconBtnProps {
  /** The glyph or short word shown, which is also the button's accessible name. */
  label: string
  onPress?: () => void
  testID?: string
}

export function IconBtn({ label, onPress, testID }: IconBtnProps) {
  return (
    <Pressable role="button" aria-label={label} onPress={onPress} testID={testID} style={s.iconBtn}>
      <Text style={{ color: C.primaryText, fontSize: 15, fontWeight: '600' }}>{label}</Text>
    </Pressable>
  )
}
