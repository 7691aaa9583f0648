// The page's one light theme: the palette, the fixed colours that several screens share, and the
// shared style sheet. Every screen takes its colours from here.
import { StyleSheet, type TextStyle } from 'react-native'
import { BRAND } from '@/shared/texts/brand'

/** The palette. */
export const C = BRAND.colors

/** Fixed colours outside the palette, used the same way on several screens. */
export const FIXED = {
  infoGround: '#E6F4F1',
  errorGround: '#FDECEC',
  warnGround: '#FFF4E5',
  warnText: '#8A4B00',
  backdrop: 'rgba(0, 0, 0, 0.35)',
  iconBtnGround: 'rgba(255, 255, 255, 0.08)',
  qrDark: '#14112b',
  qrLight: '#ffffff',
} as const

/**
 * Text that must be drawn in a fixed-width face (tokens, key labels) carries this data set; the
 * page's font rule (public/index.html) gives every other text the product's font stack.
 */
export const MONO_DATASET = { font: 'mono' } as const

export const s = StyleSheet.create({
  screen: { flex: 1, backgroundColor: C.background },
  btn: {
    backgroundColor: C.primary,
    paddingVertical: 13,
    paddingHorizontal: 18,
    borderRadius: 12,
    alignItems: 'center',
    justifyContent: 'center',
  },
  ghost: { backgroundColor: 'transparent', borderWidth: 1, borderColor: C.primary },
  btnText: { color: C.primaryText, fontSize: 16, fontWeight: '600' },
  label: { color: C.text, fontSize: 14, fontWeight: '600', marginBottom: 6 },
  input: {
    backgroundColor: C.surface,
    borderWidth: 1,
    borderColor: C.line,
    borderRadius: 12,
    paddingHorizontal: 14,
    paddingVertical: 12,
    fontSize: 16,
    color: C.text,
  },
  header: {
    flexDirection: 'row',
    alignItems: 'center',
    backgroundColor: C.primary,
    paddingHorizontal: 12,
    paddingTop: 14,
    paddingBottom: 12,
  },
  // Fixed line heights: the Arabic face's own is half again the Latin one's, so a bar sized by its
  // text would change height from an English title to an Arabic one. These hold the Arabic marks.
  headerTitle: { color: C.primaryText, fontSize: 18, fontWeight: '700', lineHeight: 32 },
  headerSub: { color: C.primarySubText, fontSize: 12, marginTop: 2, lineHeight: 20 },
  iconBtn: {
    minWidth: 44,
    minHeight: 44,
    alignItems: 'center',
    justifyContent: 'center',
    paddingHorizontal: 10,
    paddingVertical: 6,
    borderRadius: 8,
    backgroundColor: FIXED.iconBtnGround,
  },
  row: {
    flexDirection: 'row',
    alignItems: 'center',
    paddingHorizontal: 14,
    paddingVertical: 10,
    backgroundColor: C.surface,
    borderBottomWidth: StyleSheet.hairlineWidth,
    borderBottomColor: C.line,
  },
  muted: { color: C.muted, fontSize: 13 },
  error: { color: C.danger, marginBottom: 10 },
})

/**
 * Left-to-right content (phone numbers, handles, links, tokens) inside the page: written left to
 * right, aligned to the page's start edge (right when the page is right to left).
 */
export function ltrIn(rtl: boolean): TextStyle {
  return { writingDirection: 'ltr', textAlign: rtl ? 'right' : 'left' }
}

/** Colours for content drawn inside a message bubble. */
export interface BubbleInk {
  text: string
  muted: string
  accent: string
  danger: string
  control: string
  controlText: string
  track: string
  panel: string
}

const OWN_INK: BubbleInk = {
  text: C.bubbleOwnText,
  muted: C.bubbleOwnMuted,
  accent: C.bubbleOwnAccent,
  danger: C.bubbleOwnDanger,
  control: C.bubbleOwnText,
  controlText: C.bubbleOwn,
  track: 'rgba(255, 255, 255, 0.28)',
  panel: 'rgba(255, 255, 255, 0.10)',
}

const OTHER_INK: BubbleInk = {
  text: C.text,
  muted: C.muted,
  accent: C.accentText,
  danger: C.danger,
  control: C.primary,
  controlText: C.primaryText,
  track: C.line,
  panel: 'rgba(0, 0, 0, 0.04)',
}

export function bubbleInk(own: boolean): BubbleInk {
  return own ? OWN_INK : OTHER_INK
}
