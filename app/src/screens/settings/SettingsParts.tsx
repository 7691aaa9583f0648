// The settings screen's building blocks: a section box, the choice buttons, a switch that draws the
// same in both directions, and one change of a section with its busy state and error line.
import { useState, type ComponentProps, type ReactNode } from 'react'
import { StyleSheet, Switch, Text, View } from 'react-native'
import type { StringKey } from '@/shared/texts'
import { C, Segmented, s, type Translate } from '@/platform/ui'
import { change } from '@/features/settings/settings-model'

const SWITCH_COLOURS = {
  trackColor: { true: C.primarySubText, false: C.line },
  thumbColor: C.surface,
  activeThumbColor: C.primary,
} as const

/**
 * A switch that draws the same in both directions: react-native-web positions the thumb for left to
 * right only, so in a right-to-left page the "on" thumb landed outside its track. The switch is laid
 * out left to right and mirrored in right-to-left pages, so "on" sits at the start edge.
 */
export function Toggle({ rtl, ...props }: ComponentProps<typeof Switch> & { rtl: boolean }) {
  return (
    <View style={{ direction: 'ltr', transform: rtl ? [{ scaleX: -1 }] : [] }}>
      <Switch {...SWITCH_COLOURS} {...props} />
    </View>
  )
}

export function Choices<T extends string>({
  items,
  current,
  label,
  onPick,
  id,
}: {
  items: readonly T[]
  current: T | null
  label: (item: T) => string
  onPick: (item: T) => void
  id: string
}) {
  return (
    <Segmented
      role="radio"
      testID={id}
      options={items.map((item) => ({ key: item, label: label(item) }))}
      value={current}
      onChange={onPick}
      optionStyle={styles.choice}
    />
  )
}

export function Section({ title, children, testID }: { title?: string; children: ReactNode; testID?: string }) {
  return (
    <View style={{ backgroundColor: C.surface, borderRadius: 12, padding: 14, gap: 10 }} testID={testID}>
      {title ? <Text style={{ fontSize: 15, fontWeight: '700', color: C.text }}>{title}</Text> : null}
      {children}
    </View>
  )
}

/** A section's title and hint beside its switch. */
export function SwitchRow({ title, hint, children }: { title: string; hint: string; children: ReactNode }) {
  return (
    <View style={{ flexDirection: 'row', alignItems: 'center', gap: 12 }}>
      <View style={{ flex: 1 }}>
        <Text style={{ fontSize: 15, fontWeight: '700', color: C.text }}>{title}</Text>
        <Text style={s.muted}>{hint}</Text>
      </View>
      {children}
    </View>
  )
}

export interface SectionChange {
  busy: boolean
  /** Runs one change: busy meanwhile, the error line after; answers whether it was accepted. */
  run(send: () => Promise<unknown>, accepted?: () => unknown): Promise<boolean>
  /** The error line of the last change, or nothing. */
  errorLine: ReactNode
}

/** The changes of one section (`name` names its error line for tests and assistive technology). */
export function useSectionChange(name: string, t: Translate): SectionChange {
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<StringKey | null>(null)
  const run = async (send: () => Promise<unknown>, accepted?: () => unknown): Promise<boolean> => {
    setBusy(true)
    setError(null)
    const failed = await change(send, accepted)
    setBusy(false)
    setError(failed)
    return failed === null
  }
  const errorLine = error ? (
    <Text role="alert" style={[s.error, { marginBottom: 0 }]} testID={`error-${name}`}>
      {t(error)}
    </Text>
  ) : null
  return { busy, run, errorLine }
}

const styles = StyleSheet.create({
  choice: { paddingVertical: 10, paddingHorizontal: 10 },
})
