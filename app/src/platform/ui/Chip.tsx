import { Pressable, Text } from 'react-native'
import { C } from './theme'

export interface ChipProps {
  label: string
  onPress(): void
  /**
   * What the chip is: one of a set of choices ("radio", the default), a tab, or a plain button (which
   * is never drawn chosen).
   */
  role?: 'radio' | 'tab' | 'button'
  /** Whether a choice or tab is the chosen one: it is then filled. */
  on?: boolean
  /** The chip's ink: its border, its label, and its fill when chosen. */
  color?: string
  disabled?: boolean
  /** A chip in a tool bar: a little lower. */
  compact?: boolean
  testID?: string
}

/** A small rounded choice or button, outlined in its colour and filled when chosen. */
export function Chip({ label, onPress, role = 'radio', on = false, color = C.primary, disabled, compact = false, testID }: ChipProps) {
  const chosen = role !== 'button' && on
  return (
    <Pressable
      role={role}
      aria-checked={role === 'radio' ? on : undefined}
      aria-selected={role === 'tab' ? on : undefined}
      aria-disabled={disabled || undefined}
      disabled={disabled}
      testID={testID}
      onPress={onPress}
      style={{
        paddingHorizontal: 12,
        paddingVertical: compact ? 6 : 7,
        borderRadius: 16,
        borderWidth: 1,
        borderColor: color,
        backgroundColor: chosen ? color : C.surface,
        opacity: disabled ? 0.5 : 1,
      }}
    >
      <Text style={{ color: chosen ? C.primaryText : color, fontSize: 14, fontWeight: '600' }}>{label}</Text>
    </Pressable>
  )
}
