// Building blocks of the spaces screens: cards, section titles, a row of chips, pressable rows, and
// the texts of a space's kind and a member's role (unknown values from the server show nothing).
import type { ReactNode } from 'react'
import { Pressable, Text, View, type StyleProp, type ViewStyle } from 'react-native'
import { C, KIND_ICON, KIND_KEY, ROLE_KEY, type MemberRole, type SpaceKind, type Translate } from '@/platform/ui'

export function kindIcon(kind: string): string {
  return KIND_ICON[kind as SpaceKind] ?? ''
}

export function kindText(t: Translate, kind: string): string {
  const key = KIND_KEY[kind as SpaceKind]
  return key ? t(key) : ''
}

export function roleText(t: Translate, role: string | null | undefined): string {
  const key = role ? ROLE_KEY[role as MemberRole] : undefined
  return key ? t(key) : ''
}

export function Card({ children, testID, style }: { children: ReactNode; testID?: string; style?: StyleProp<ViewStyle> }) {
  return (
    <View
      testID={testID}
      style={[{ backgroundColor: C.surface, borderRadius: 12, padding: 14, gap: 8, marginHorizontal: 14, marginTop: 12 }, style]}
    >
      {children}
    </View>
  )
}

export function SectionTitle({ text, rtl }: { text: string; rtl: boolean }) {
  return (
    <Text role="heading" style={{ color: C.text, fontSize: 15, fontWeight: '700', textAlign: rtl ? 'right' : 'left' }}>
      {text}
    </Text>
  )
}

export function Chips({ children }: { children: ReactNode }) {
  return <View style={{ flexDirection: 'row', flexWrap: 'wrap', gap: 8 }}>{children}</View>
}

/** A row that leads somewhere: its text, and a hint under it when given. */
export function LinkRow({
  text,
  hint,
  onPress,
  testID,
  rtl,
}: {
  text: string
  hint?: string
  onPress: () => void
  testID?: string
  rtl: boolean
}) {
  return (
    <Pressable role="link" testID={testID} onPress={onPress} style={{ paddingVertical: 6 }}>
      <Text style={{ color: C.primary, fontWeight: '600', fontSize: 15, textAlign: rtl ? 'right' : 'left' }}>{text}</Text>
      {hint ? <Text style={{ color: C.muted, fontSize: 13, marginTop: 2, textAlign: rtl ? 'right' : 'left' }}>{hint}</Text> : null}
    </Pressable>
  )
}
