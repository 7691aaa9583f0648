// The story viewer's parts, each drawn from the viewer's model and the story shown: the story itself,
// the tap zones, the low-data load button, the top bar (progress, who, age, menu, close), the
// caption and viewers button, the menu and the viewers' sheet.
import { ActivityIndicator, Image, Pressable, ScrollView, Text, View } from 'react-native'
import type { Story } from '@/platform/api/contract/stories'
import { storyAge, storyBackground, storyTextSize, type StoryReel } from '@/features/stories/story-feed'
import type { StoryViewerModel } from '@/features/stories/use-story-viewer'
import { barFill } from '@/features/stories/viewer'
import { isolate } from '@/shared/texts/bidi'
import { tCount } from '@/shared/texts'
import { Avatar, C, Sheet, fmtSize } from '@/platform/ui'

const WHITE = '#FFFFFF'

/** A part of the viewer while a story is shown. */
export interface ShownProps {
  m: StoryViewerModel
  reel: StoryReel
  story: Story
}

export const storyGround = (story: Story) => (story.kind === 'text' ? storyBackground(story.background) : '#000000')

export function StoryContent({ m, story }: Omit<ShownProps, 'reel'>) {
  const { t, media } = m
  const size = storyTextSize(story.text ?? '')
  return (
    <View style={{ position: 'absolute', top: 0, bottom: 0, start: 0, end: 0, justifyContent: 'center', alignItems: 'center' }}>
      {story.kind === 'text' ? (
        <ScrollView
          contentContainerStyle={{ flexGrow: 1, justifyContent: 'center', padding: 24, paddingTop: 90, paddingBottom: 100 }}
          style={{ alignSelf: 'stretch' }}
        >
          <Text
            testID="story-body"
            style={{ color: WHITE, textAlign: 'center', fontSize: size.fontSize, lineHeight: size.lineHeight, fontWeight: '700' }}
          >
            {story.text}
          </Text>
        </ScrollView>
      ) : media.state === 'ready' && media.url ? (
        story.kind === 'video' ? (
          <video src={media.url} autoPlay playsInline onEnded={m.goOn} style={{ width: '100%', height: '100%', objectFit: 'contain' }} />
        ) : (
          <Image testID="story-image" source={{ uri: media.url }} resizeMode="contain" style={{ width: '100%', height: '100%' }} />
        )
      ) : media.state === 'failed' ? (
        <Text style={{ color: WHITE, fontSize: 16 }}>{t('storyGone')}</Text>
      ) : (
        <>
          {story.media?.preview ? (
            <Image
              source={{ uri: `data:image/png;base64,${story.media.preview}` }}
              resizeMode="cover"
              blurRadius={8}
              style={{ position: 'absolute', top: 0, bottom: 0, start: 0, end: 0, opacity: 0.8 }}
            />
          ) : null}
          {media.state === 'loading' ? <ActivityIndicator color={WHITE} size="large" /> : null}
        </>
      )}
    </View>
  )
}

/** Tap zones: the start third goes back, the rest goes on; holding pauses the clock. */
export function TapZones({ m }: { m: StoryViewerModel }) {
  const { t } = m
  return (
    <View style={{ position: 'absolute', top: 70, bottom: 90, start: 0, end: 0, flexDirection: 'row' }}>
      {(['storyPrevious', 'storyNext'] as const).map((key) => (
        <Pressable
          key={key}
          role="button"
          aria-label={t(key)}
          testID={key === 'storyPrevious' ? 'story-previous' : 'story-next'}
          onPressIn={() => m.setHeld(true)}
          onPressOut={() => m.setHeld(false)}
          onLongPress={() => {}}
          onPress={key === 'storyPrevious' ? m.goBack : m.goOn}
          style={{ flex: key === 'storyPrevious' ? 1 : 2 }}
        />
      ))}
    </View>
  )
}

/** In low-data mode the media waits for a tap on this button, which stands above the tap zones. */
export function LoadButton({ m, story }: Omit<ShownProps, 'reel'>) {
  const { t } = m
  return (
    <View
      pointerEvents="box-none"
      style={{ position: 'absolute', top: 0, bottom: 0, start: 0, end: 0, justifyContent: 'center', alignItems: 'center' }}
    >
      {m.media.state === 'waiting' ? (
        <Pressable
          role="button"
          testID="story-load"
          onPress={m.loadNow}
          style={{ backgroundColor: 'rgba(0, 0, 0, 0.6)', borderRadius: 12, paddingHorizontal: 16, paddingVertical: 10, zIndex: 2 }}
        >
          <Text style={{ color: WHITE }}>
            {`${story.kind === 'video' ? '🎬' : '🖼'} ${t('storyTapToLoad')}${story.media ? ` · ${fmtSize(story.media.size)}` : ''}`}
          </Text>
        </Pressable>
      ) : null}
    </View>
  )
}

/** The top: progress, who, age, menu, close. */
export function StoryTop({ m, reel, story }: ShownProps) {
  const { t } = m
  const shaded = story.kind !== 'text'
  return (
    <View style={{ padding: 10, paddingTop: 8, gap: 8, backgroundColor: shaded ? 'rgba(0, 0, 0, 0.45)' : 'transparent' }}>
      <View style={{ flexDirection: 'row', gap: 4 }}>
        {reel.stories.map((s, i) => (
          <View
            key={s.id}
            style={{ flex: 1, height: 3, borderRadius: 2, backgroundColor: 'rgba(255, 255, 255, 0.35)', overflow: 'hidden' }}
          >
            <View
              testID={`story-bar-${i}`}
              style={{ height: 3, width: `${barFill(i, m.at.index, m.elapsed, story) * 100}%`, backgroundColor: WHITE }}
            />
          </View>
        ))}
      </View>
      <View style={{ flexDirection: 'row', alignItems: 'center', gap: 10 }}>
        <Avatar name={reel.name} size={36} style={{ borderWidth: 1, borderColor: WHITE }} />
        <View style={{ flex: 1, minWidth: 0 }}>
          <Text testID="story-owner" numberOfLines={1} style={{ color: WHITE, fontWeight: '700', textAlign: m.rtl ? 'right' : 'left' }}>
            {m.own ? t('myStory') : isolate(reel.name)}
          </Text>
          <Text style={{ color: WHITE, fontSize: 12, textAlign: m.rtl ? 'right' : 'left' }}>
            {storyAge(story.createdAt, Date.now(), m.lang)}
          </Text>
        </View>
        <Pressable role="button" aria-label="⋯" testID="story-menu" onPress={() => m.setMenuOpen(true)} style={{ padding: 8 }}>
          <Text style={{ color: WHITE, fontSize: 20 }}>⋯</Text>
        </Pressable>
        <Pressable role="button" aria-label={t('storyClose')} testID="story-close" onPress={m.close} style={{ padding: 8 }}>
          <Text style={{ color: WHITE, fontSize: 20 }}>✕</Text>
        </Pressable>
      </View>
    </View>
  )
}

/** The bottom: the caption of a photo or video, and the own story's viewers. */
export function StoryBottom({ m, story }: Omit<ShownProps, 'reel'>) {
  const shaded = story.kind !== 'text'
  return (
    <View style={{ position: 'absolute', bottom: 0, start: 0, end: 0, padding: 14, gap: 8, alignItems: 'center' }}>
      {shaded && story.text ? (
        <Text
          testID="story-caption"
          style={{ color: WHITE, textAlign: 'center', backgroundColor: 'rgba(0, 0, 0, 0.45)', padding: 8, borderRadius: 8 }}
        >
          {story.text}
        </Text>
      ) : null}
      {m.own ? (
        <Pressable
          role="button"
          testID="story-views"
          onPress={m.openViewers}
          style={{ padding: 8, borderRadius: 16, backgroundColor: 'rgba(0, 0, 0, 0.35)' }}
        >
          <Text style={{ color: WHITE }}>{`👁 ${tCount(m.lang, 'storyViews', m.viewCount)}`}</Text>
        </Pressable>
      ) : null}
    </View>
  )
}

/** The menu: the own story is deleted, someone else's stories are muted. */
export function StoryMenu({ m, reel }: Omit<ShownProps, 'story'>) {
  const { t } = m
  return (
    <Sheet
      visible={m.menuOpen}
      cancelLabel={t('cancel')}
      onClose={() => m.setMenuOpen(false)}
      actions={
        m.own
          ? [{ id: 'story-delete', label: t('storyDelete'), danger: true, onPress: () => void m.deleteStory() }]
          : [{ id: 'story-mute', label: t('storyMute', { name: isolate(reel.name) }), onPress: m.muteOwner }]
      }
    />
  )
}

export function ViewersSheet({ m }: { m: StoryViewerModel }) {
  const { t } = m
  return (
    <Sheet visible={m.viewersOpen} title={t('storyViewers')} cancelLabel={t('storyClose')} onClose={() => m.setViewersOpen(false)}>
      <ScrollView style={{ maxHeight: 360 }} testID="story-viewers">
        {m.viewers && m.viewers.length === 0 ? (
          <Text style={{ color: C.muted, textAlign: 'center', padding: 12 }}>{t('storyNoViewers')}</Text>
        ) : null}
        {(m.viewers ?? []).map((v) => (
          <View key={v.user.id} style={{ flexDirection: 'row', alignItems: 'center', gap: 10, paddingVertical: 6 }}>
            <Avatar name={v.user.displayName || '?'} size={36} />
            <Text style={{ flex: 1, color: C.text, textAlign: m.rtl ? 'right' : 'left' }}>
              {isolate(v.user.displayName) || v.user.phone}
            </Text>
            <Text style={{ color: C.muted, fontSize: 12 }}>{storyAge(v.viewedAt, Date.now(), m.lang)}</Text>
          </View>
        ))}
      </ScrollView>
    </Sheet>
  )
}
