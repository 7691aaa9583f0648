import type { ReactNode } from 'react'
import { Text, View } from 'react-native'
import { s } from './theme'

export interface HeaderProps {
  title: string
  left?: ReactNode
  right?: ReactNode
  sub?: string | null
  mark?: ReactNode
}

/**
 * The bar at the top of a screen: a start slot, the title (one line) with an optional mark and a sub
 * line, and an end slot. Start and end follow the page direction. A sub line that is given keeps its
 * place even when empty, so that bars of one kind (every chat's) have one height.
 */
export function Header({ title, left, right, sub, mark }: HeaderProps) {
  return (
    <View style={s.header}>
      <View style={{ minWidth: 76, flexShrink: 0, alignItems: 'flex-start' }}>{left}</View>
      <View style={{ flex: 1, minWidth: 0, marginHorizontal: 6 }}>
        <View style={{ flexDirection: 'row', alignItems: 'center', minWidth: 0 }}>
          <Text role="heading" numberOfLines={1} style={[s.headerTitle, { flexShrink: 1 }]}>
            {title}
          </Text>
          {mark ? <View style={{ marginStart: 4 }}>{mark}</View> : null}
        </View>
        {typeof sub === 'string' ? (
          // Aligned by the box, not the text: a sub line without letters ("…") has no direction of its own.
          <Text numberOfLines={1} style={[s.headerSub, { alignSelf: 'flex-start' }]}>
            {sub}
          </Text>
        ) : null}
      </View>
      <View style={{ minWidth: 76, flexShrink: 0, alignItems: 'flex-end' }}>{right}</View>
    </View>
  )
}
