// Small pieces the moderation screens share: a card, a card's action, a section label and a figure.
import type { ReactNode } from 'react'
import { Pressable, Text, View } from 'react-native'
import { C } from '@/platform/ui'

export function Card({
  children,
  selected = false,
  onPress,
  testID,
  current,
}: {
  children: ReactNode
  selected?: boolean
  onPress?: () => void
  testID?: string
  current?: boolean
}) {
  const style = {
    backgroundColor: C.surface,
    borderRadius: 12,
    padding: 12,
    gap: 6,
    borderWidth: selected ? 3 : 1,
    borderColor: selected ? C.accent : C.line,
  }
  if (!onPress)
    return (
      <View testID={testID} style={style}>
        {children}
      </View>
    )
  return (
    <Pressable testID={testID} onPress={onPress} aria-current={current ? 'true' : undefined} style={style}>
      {children}
    </Pressable>
  )
}

export function CardAction({
  label,
  onPress,
  danger = false,
  testID,
}: {
  label: string
  onPress: () => void
  danger?: boolean
  testID?: string
}) {
  const ink = danger ? C.danger : C.primary
  return (
    <Pressable
      role="button"
      onPress={onPress}
      testID={testID}
      style={({ pressed }) => ({
        paddingVertical: 7,
        paddingHorizontal: 12,
        borderRadius: 10,
        borderWidth: 1,
        borderColor: ink,
        opacity: pressed ? 0.6 : 1,
      })}
    >
      <Text style={{ color: ink, fontWeight: '600', fontSize: 13 }}>{label}</Text>
    </Pressable>
  )
}

export function Actions({ children }: { children: ReactNode }) {
  return <View style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 8, marginTop: 4 }}>{children}</View>
}

export function SectionLabel({ text }: { text: string }) {
  return <Text style={{ color: C.text, fontSize: 15, fontWeight: '700', marginTop: 6 }}>{text}</Text>
}

export function Figure({ value, label, testID }: { value: string; label: string; testID?: string }) {
  return (
    <View
      testID={testID}
      style={{ minWidth: 96, flexGrow: 1, backgroundColor: C.surface, borderRadius: 12, borderWidth: 1, borderColor: C.line, padding: 10 }}
    >
      <Text style={{ color: C.primary, fontSize: 22, fontWeight: '700' }}>{value}</Text>
      <Text style={{ color: C.muted, fontSize: 12 }}>{label}</Text>
    </View>
  )
}
