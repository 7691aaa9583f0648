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

/**
 * "✔ ", the title and " — " when there is one, then the organisation's name; null without a badge. A
 * badge comes from the server: one without an organisation's name gives nothing rather than a
 * half-made line.
 */
export function badgeText(badge: unknown): string | null {
  if (typeof badge !== 'object' || badge === null) return null
  const { title, org } = badge as { title?: unknown; org?: unknown }
  const name = typeof org === 'object' && org !== null ? (org as { name?: unknown }).name : undefined
  if (typeof name !== 'string' || name === '') return null
  return `✔ ${typeof title === 'string' && title ? `${title} — ` : ''}${name}`
}

/** The badge line, on one line. */
export function BadgeLine({ badge, compact = false }: BadgeLineProps) {
  const text = badgeText(badge)
  if (text === null) return null
  return (
    <Text numberOfLines={1} style={{ fontWeight: '600', fontSize: compact ? 12 : 13, color: compact ? FIXED.infoGround : C.primary }}>
      {text}
    </Text>
  )
}
