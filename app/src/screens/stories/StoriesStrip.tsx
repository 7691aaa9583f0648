// The strip of story tiles at the top of the chat list: the own tile, an add tile when the user has
// live stories, and one tile per person of the live feed.
import { useRouter } from 'expo-router'
import { Text, View } from 'react-native'
import { useSession, useT } from '@/state/hooks'
import { to } from '@/shared/routing/routes'
import { useStoryFeed } from '@/features/stories/use-story-feed'
import { Avatar, C } from '@/platform/ui'
import { OwnAvatar, StripFrame, Tile } from './StripFrame'
import { isolate } from '@/shared/texts/bidi'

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
    <StripFrame testID="stories-strip">
      <Tile
        testID="story-tile-me"
        label={t('myStory')}
        a11y={mine ? t('myStory') : t('addStory')}
        ring={mine ? { width: 2.5, color: C.accent } : plain}
        onPress={() => router.push(mine && userId ? to.story(userId) : '/story-new')}
      >
        <OwnAvatar name={myName} mine={mine} />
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
    </StripFrame>
  )
}
