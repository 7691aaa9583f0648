import { Text } from 'react-native'
import { C, FIXED } from './theme'

export interface Badge {
  org: { name: string }
  title?: string | null
}

export interface BadgeLineProps {
  badge: Badge | null | undefined
  /** Smaller and light, for dark ground. */
  compact?: boolean
}

/** "✔ ", the title and " — " when there is one, then the organisation's name, on one line. */
export function BadgeLine({ badge, compact = false }: BadgeLineProps) {
  if (!badge) return null
  const text = `✔ ${badge.title ? `${badge.title} — ` : ''}${badge.org.name}`
  return (
    <Text
      numberOfLines={1}
      style={{ fontWeight: '600', fontSize: compact ? 12 : 13, color: compact ? FIXED.infoGround : C.primary }}
    >
      {text}
    </Text>
  )
}
