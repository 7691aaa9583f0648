import { Pressable, Text } from 'react-native'
import { C, s } from './theme'

export interface ButtonProps {
  title: string
  onPress?: () => void
  kind?: 'primary' | 'ghost'
  disabled?: boolean
  testID?: string
}

export function Button({ title, onPress, kind = 'primary', disabled = false, testID }: ButtonProps) {
  const ghost = kind === 'ghost'
  return (
    <Pressable
      role="button"
      aria-disabled={disabled}
      disabled={disabled}
      onPress={disabled ? undefined : onPress}
      testID={testID}
      style={({ pressed }) => [s.btn, ghost && s.ghost, (pressed || disabled) && { opacity: 0.6 }]}
    >
      <Text style={[s.btnText, ghost && { color: C.primary }]}>{title}</Text>
    </Pressable>
  )
}
