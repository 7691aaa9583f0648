import { Pressable, StyleSheet, Text, View, type StyleProp, type ViewStyle } from 'react-native'
import { C } from './theme'

export interface SegmentedOption<K extends string> {
  key: K
  label: string
}

export interface SegmentedProps<K extends string> {
  /** The choices, in reading order (the first is at the start edge). */
  options: readonly SegmentedOption<K>[]
  /** The chosen key; null when none is chosen yet. */
  value: K | null
  onChange(key: K): void
  /** Tabs that switch what is shown below (the default), or a choice of one setting (radio buttons). */
  role?: 'tab' | 'radio'
  /** Each choice's test id is this, a dash and its key. */
  testID?: string
  /** The row's own layout (its padding, say). */
  style?: StyleProp<ViewStyle>
  /** Each choice's box, over the kit's. */
  optionStyle?: StyleProp<ViewStyle>
}

/** A row of equal choices of which one is chosen: a segmented control. */
export function Segmented<K extends string>({ options, value, onChange, role = 'tab', testID, style, optionStyle }: SegmentedProps<K>) {
  const radio = role === 'radio'
  return (
    <View role={radio ? 'radiogroup' : 'tablist'} style={[styles.row, style]}>
      {options.map(({ key, label }) => {
        const chosen = key === value
        return (
          <Pressable
            key={key}
            role={role}
            aria-selected={radio ? undefined : chosen}
            aria-checked={radio ? chosen : undefined}
            testID={testID === undefined ? undefined : `${testID}-${key}`}
            onPress={() => onChange(key)}
            style={[styles.option, optionStyle, chosen && styles.chosen]}
          >
            <Text style={[styles.label, chosen && styles.chosenLabel]}>{label}</Text>
          </Pressable>
        )
      })}
    </View>
  )
}

const styles = StyleSheet.create({
  row: { flexDirection: 'row', gap: 8 },
  option: {
    flex: 1,
    alignItems: 'center',
    paddingVertical: 9,
    borderRadius: 10,
    borderWidth: 1,
    borderColor: C.primary,
    backgroundColor: C.surface,
  },
  chosen: { backgroundColor: C.primary },
  label: { color: C.primary, fontWeight: '600', textAlign: 'center' },
  chosenLabel: { color: '#FFFFFF' },
})
