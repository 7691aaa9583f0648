// The frame of the stories strip and its tiles, and the strip as it first shows (the own tile alone),
// drawn while the strip's own code is still on its way: the chat list's rows below it are where they
// will stay, so a click aimed at a row as soon as the list shows is not taken by a strip arriving above
// it. Part of the page's entry, unlike the strip itself.
import type { ReactNode } from 'react'
import { Pressable, ScrollView, Text, View } from 'react-native'
import { useSession, useT } from '@/state/hooks'
import { Avatar, C } from '@/platform/ui'

export function StripFrame({ children, testID }: { children: ReactNode; testID: string }) {
  return (
    <ScrollView
      horizontal
      testID={testID}
      style={{ backgroundColor: C.surface, borderBottomWidth: 1, borderBottomColor: C.line, flexGrow: 0 }}
      contentContainerStyle={{ paddingVertical: 8, paddingHorizontal: 10, gap: 6 }}
    >
      {children}
    </ScrollView>
  )
}

export function Tile(props: {
  label: string
  a11y: string
  /** Without it the tile is drawn but takes no press (the strip's code is not there yet). */
  onPress?: () => void
  ring: { width: number; color: string }
  faded?: boolean
  testID: string
  children: ReactNode
}) {
  const content = (
    <>
      <View style={{ padding: 2, borderRadius: 20, borderWidth: props.ring.width, borderColor: props.ring.color }}>{props.children}</View>
      <Text numberOfLines={1} style={{ fontSize: 12, maxWidth: 70, color: C.text }}>
        {props.label}
      </Text>
    </>
  )
  const style = { width: 72, alignItems: 'center', gap: 4, opacity: props.faded ? 0.5 : 1 } as const
  if (!props.onPress) return <View style={style}>{content}</View>
  return (
    <Pressable role="button" aria-label={props.a11y} testID={props.testID} onPress={props.onPress} style={style}>
      {content}
    </Pressable>
  )
}

/** The avatar of the own tile, with the add mark while the user has no live story. */
export function OwnAvatar({ name, mine }: { name: string; mine: boolean }) {
  return (
    <>
      <Avatar name={name} size={52} />
      {mine ? null : (
        <View
          style={{
            position: 'absolute',
            bottom: -2,
            end: -2,
            width: 22,
            height: 22,
            borderRadius: 11,
            backgroundColor: C.accent,
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <Text style={{ color: C.onAccent, fontWeight: '700' }}>+</Text>
        </View>
      )}
    </>
  )
}

/** The strip before its code is there: the own tile, as the strip draws it without stories. */
export function StripPlaceholder() {
  const t = useT()
  const me = useSession((s) => s.me)
  return (
    <StripFrame testID="stories-strip-waiting">
      <Tile testID="story-tile-me-waiting" label={t('myStory')} a11y={t('addStory')} ring={{ width: 1, color: C.line }}>
        <OwnAvatar name={me?.displayName || t('you')} mine={false} />
      </Tile>
    </StripFrame>
  )
}
