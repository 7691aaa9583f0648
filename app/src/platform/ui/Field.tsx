import { Text, TextInput, View, type TextInputProps } from 'react-native'
import { C, s } from './theme'

export interface FieldProps extends TextInputProps {
  label?: string
  accessibilityLabel?: string
}

/** A labelled text input. Its accessible name is accessibilityLabel, else the label, else the placeholder. */
export function Field({ label, accessibilityLabel, style, ...input }: FieldProps) {
  const name = accessibilityLabel || label || input.placeholder
  return (
    <View style={{ marginBottom: 12 }}>
      {label ? <Text style={s.label}>{label}</Text> : null}
      <TextInput placeholderTextColor={C.muted} {...input} aria-label={name} style={[s.input, style]} />
    </View>
  )
}
