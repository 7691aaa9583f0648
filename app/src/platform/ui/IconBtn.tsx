import { Pressable, Text } from 'react-native'
import { C, s } from './theme'

export interface IconBtnProps {
  /** The glyph or short word shown, which is also the button's accessible name. */
  label: string
  onPress?: () => void
  testID?: string
}

// A colour emoji ("📞") ignores the text colour: drawn as it is, its dark grey vanishes on the
// header's ground. It is drawn as a silhouette in the header's white instead, like the other glyphs.
const COLOUR_EMOJI = /\p{Emoji_Presentation}/u
const SILHOUETTE = { filter: 'brightness(0) invert(1)' } as object

export function IconBtn({ label, onPress, testID }: IconBtnProps) {
  return (
    <Pressable role="button" aria-label={label} onPress={onPress} testID={testID} style={s.iconBtn}>
      <Text style={[{ color: C.primaryText, fontSize: 15, fontWeight: '600' }, COLOUR_EMOJI.test(label) ? SILHOUETTE : null]}>{label}</Text>
    </Pressable>
  )
}
