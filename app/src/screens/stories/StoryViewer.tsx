// Viewing stories: one reel per person, each story shown for its time with progress bars, tap zones
// to go back and on, media loaded with the session's token, a menu and the own stories' viewers. The
// viewer's model holds its state and actions; each part draws one piece of the story shown.
import { View } from 'react-native'
import { useStoryViewer } from '@/features/stories/use-story-viewer'
import { Banner } from '@/platform/ui'
import { LoadButton, StoryBottom, StoryContent, StoryMenu, StoryTop, TapZones, ViewersSheet, storyGround } from './StoryViewerParts'

export default function StoryViewer({ ownerId }: { ownerId: string }) {
  const m = useStoryViewer(ownerId)
  const { t, reels, reel, story } = m
  if (!reels || !reel || !story) return <View style={{ flex: 1, backgroundColor: '#000000' }} testID="story-viewer" />
  return (
    <View testID="story-viewer" style={{ flex: 1, backgroundColor: storyGround(story) }}>
      <StoryContent m={m} story={story} />
      <TapZones m={m} />
      <LoadButton m={m} story={story} />
      <StoryTop m={m} reel={reel} story={story} />
      <Banner kind="error" text={m.error ? t(m.error) : null} testID="story-viewer-error" />
      <StoryBottom m={m} story={story} />
      <StoryMenu m={m} reel={reel} />
      <ViewersSheet m={m} />
    </View>
  )
}
