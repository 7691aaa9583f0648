// The strip of story tiles at the top of the chat list: the own tile, an add tile when the user has
// live stories, and one tile per person of the live feed.
import { useRouter } from 'expo-router'
import { Pressable, ScrollView, Text, View } from 'react-native'
import { useSession, useT } from '@/state/hooks'
import { to } from '@/routing/routes'
import { useStoryFeed } from '@/stories/use-story-feed'
import { Avatar, C } from '@/ui'
import { isolate } from '@/texts/bidi'

function Tile(props: {
  label: string
  a11y: string
  onPress(): void
  ring: { width: number; color: string }
  faded?: boolean
  testID: string
  children: React.ReactNode
}) {
  return (
    <Pressable
      role="button"
      aria-label={props.a11y}
      testID={props.testID}
      onPress={props.onPress}
      style={{ width: 72, alignItems: 'center', gap: 4, opacity: props.faded ? 0.5 : 1 }}
    >
      <View style={{ padding: 2, borderRadius: 20, borderWidth: props.ring.width, borderColor: props.ring.color }}>{props.children}</View>
      <Text numberOfLines={1} style={{ fontSize: 12, maxWidth: 70, color: C.text }}>
        {props.label}
      </Text>
    </Pressable>
  )
}

export default function StoriesStrip() {
  const t = useT()
  const me = useSession((s) => s.me)
  const userId = useSession((s) => s.userId)
  const router = useRouter()
  const { feed } = useStoryFeed()
  const mine = feed.mine.length > 0
  const myName = me?.displayName || t('you')
  const plain = { width: 1, color: C.line }
  return (
    <ScrollView
      horizontal
      testID="stories-strip"
      // The strip's code arrives after the chat list's first frame: the start screen's picture leaves the
      // strip out, as that frame does.
      {...({ dataSet: { startPicture: 'leave-out' } } as object)}
      style={{ backgroundColor: C.surface, borderBottomWidth: 1, borderBottomColor: C.line, flexGrow: 0 }}
      contentContainerStyle={{ paddingVertical: 8, paddingHorizontal: 10, gap: 6 }}
    >
      <Tile
        testID="story-tile-me"
        label={t('myStory')}
        a11y={mine ? t('myStory') : t('addStory')}
        ring={mine ? { width: 2.5, color: C.accent } : plain}
        onPress={() => router.push(mine && userId ? to.story(userId) : '/story-new')}
      >
        <Avatar name={myName} size={52} />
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
      </Tile>
      {mine ? (
        <Tile
          testID="story-tile-add"
          label={t('addStory')}
          a11y={t('addStory')}
          ring={{ width: 0, color: 'transparent' }}
          onPress={() => router.push('/story-new')}
        >
          <View
            style={{
              width: 58 - 4,
              height: 58 - 4,
              borderRadius: 19.33,
              borderWidth: 1.5,
              borderStyle: 'dashed',
              borderColor: C.primary,
              alignItems: 'center',
              justifyContent: 'center',
            }}
          >
            <Text style={{ fontSize: 26, color: C.primary }}>+</Text>
          </View>
        </Tile>
      ) : null}
      {feed.people.map((p) => {
        const unseen = !p.allSeen && !p.muted
        return (
          <Tile
            key={p.user.id}
            testID={`story-tile-${p.user.id}`}
            label={isolate(p.user.displayName)}
            a11y={`${t('stories')}: ${p.user.displayName}${p.muted ? ` (${t('storyMuted')})` : ''}`}
            ring={unseen ? { width: 2.5, color: C.accent } : plain}
            faded={p.muted}
            onPress={() => router.push(to.story(p.user.id))}
          >
            <Avatar name={p.user.displayName} size={52} />
          </Tile>
        )
      })}
    </ScrollView>
  )
}
