// Viewing stories: one reel per person, each story shown for its time with progress bars, tap zones
// to go back and on, media loaded with the session's token, a menu and the own stories' viewers.
import { useEffect, useRef, useState } from 'react'
import { ActivityIndicator, Image, Pressable, ScrollView, Text, View } from 'react-native'
import type { Story, StoryViewer as Viewer } from '@/api/contract/stories'
import { useApp } from '@/state/context'
import { useBack } from '@/routing/navigation'
import {
  nextStory,
  openReels,
  previousStory,
  storyAge,
  storyBackground,
  storyTextSize,
  type ReelPosition,
  type StoryReel,
} from '@/stories/story-feed'
import { useResources } from '@/state/resources'
import { useStoryFeed } from '@/stories/use-story-feed'
import { VIEWER_TICK_MS, barFill, countsAsView, deleteFromViewer, storyDone, tick, type MediaState } from '@/stories/viewer'
import { tCount, type StringKey } from '@/texts'
import { Avatar, Banner, C, Sheet, fmtSize } from '@/ui'
import { isolate } from '@/texts/bidi'

const WHITE = '#FFFFFF'

export default function StoryViewer({ ownerId }: { ownerId: string }) {
  const app = useApp()
  const { t } = app
  const { stories } = useResources()
  const close = useBack('/')
  const { feed, refresh, markSeen } = useStoryFeed()
  const [loaded, setLoaded] = useState(false)
  useEffect(() => {
    void refresh().finally(() => setLoaded(true))
  }, [refresh])
  const me = { id: app.userId ?? '', name: app.me?.displayName || t('you') }
  // The reels are fixed when the viewer opens: at the first feed that holds them.
  const [reels, setReels] = useState<StoryReel[] | null>(null)
  const [at, setAt] = useState<ReelPosition>({ person: 0, index: 0 })
  useEffect(() => {
    if (reels) return
    const opened = openReels(feed, ownerId, me)
    if (opened) {
      setReels(opened.reels)
      setAt(opened.start)
    } else if (loaded) close()
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the reels open once, from the first feed that holds the owner's stories
  }, [feed, loaded, reels, ownerId])

  const own = ownerId === me.id
  const reel = reels?.[at.person]
  const story: Story | undefined = reel?.stories[at.index]
  const [elapsed, setElapsed] = useState(0)
  const [held, setHeld] = useState(false)
  const [menuOpen, setMenuOpen] = useState(false)
  const [viewersOpen, setViewersOpen] = useState(false)
  const [viewers, setViewers] = useState<Viewer[] | null>(null)
  // The media of the story it names; a story without an entry yet is in its first state.
  const [loadedMedia, setMedia] = useState<{ id: string | null; state: MediaState; url: string | null }>({
    id: null,
    state: 'ready',
    url: null,
  })
  const [error, setError] = useState<StringKey | null>(null)
  const counted = useRef(new Set<string>())

  const move = (to: ReelPosition | null) => {
    if (!to) return close()
    setAt(to)
  }
  const goOn = () => reels && move(nextStory(reels, at.person, at.index))
  const goBack = () => {
    if (!reels) return
    const to = previousStory(reels, at.person, at.index)
    if (to) setAt(to)
    else setElapsed(0)
  }

  // A new story: the clock starts over and its media loads (or waits for a tap in low-data mode).
  const storyId = story?.id
  const media =
    story && loadedMedia.id === story.id
      ? loadedMedia
      : {
          id: storyId ?? null,
          state: (!story || story.kind === 'text' ? 'ready' : app.lowData ? 'waiting' : 'loading') as MediaState,
          url: null,
        }
  useEffect(() => {
    setElapsed(0)
    setError(null)
    if (!story) return
    const id = story.id
    if (story.kind === 'text') return setMedia({ id, state: 'ready', url: null })
    if (app.lowData) return setMedia({ id, state: 'waiting', url: null })
    let url: string | null = null
    let live = true
    setMedia({ id, state: 'loading', url: null })
    stories.mediaUrl(id).then(
      (u) => {
        url = u
        if (live) setMedia({ id, state: 'ready', url: u })
        else URL.revokeObjectURL(u)
      },
      () => live && setMedia({ id, state: 'failed', url: null }),
    )
    return () => {
      live = false
      if (url) URL.revokeObjectURL(url)
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the media follow the story shown; what else they read is taken when it changes
  }, [storyId])
  const storyIdRef = useRef(storyId)
  storyIdRef.current = storyId
  const loadNow = () => {
    if (!story || media.state !== 'waiting') return
    const id = story.id
    setMedia({ id, state: 'loading', url: null })
    stories.mediaUrl(id).then(
      (u) => (storyIdRef.current === id ? setMedia({ id, state: 'ready', url: u }) : URL.revokeObjectURL(u)),
      () => storyIdRef.current === id && setMedia({ id, state: 'failed', url: null }),
    )
  }

  // Shown once its media is ready: someone else's unseen story is marked seen and its view posted.
  useEffect(() => {
    if (!story || counted.current.has(story.id)) return
    if (!countsAsView(story, own, media.state)) return
    counted.current.add(story.id)
    markSeen(story.id)
    stories.viewStory(story.id).catch(() => {})
  }, [story, own, media.state, markSeen, stories])

  const paused = { held, menuOpen, viewersOpen, media: media.state }
  const pausedRef = useRef(paused)
  pausedRef.current = paused
  useEffect(() => {
    const timer = setInterval(() => setElapsed((e) => tick(e, pausedRef.current)), VIEWER_TICK_MS)
    return () => clearInterval(timer)
  }, [])
  useEffect(() => {
    if (story && storyDone(elapsed, story)) goOn()
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs on every tick, with this render's story and goOn
  }, [elapsed])

  if (!reels || !reel || !story) return <View style={{ flex: 1, backgroundColor: '#000000' }} testID="story-viewer" />

  const shaded = story.kind !== 'text'
  const deleteStory = async () => {
    const outcome = await deleteFromViewer(stories, reels, at, story.id)
    if (outcome.kind === 'failed') return setError(outcome.key)
    void refresh()
    if (!outcome.next) return close()
    setReels(outcome.next.reels)
    setAt(outcome.next.at)
  }
  const muteOwner = () => {
    stories.muteStories(reel.userId).then(
      () => refresh(),
      () => {},
    )
  }
  const openViewers = () => {
    setViewers(null)
    setViewersOpen(true)
    stories.storyViewers(story.id).then(setViewers, () => setViewers([]))
  }
  const size = storyTextSize(story.text ?? '')
  // The reels stay as opened, but the count follows the feed as views come in.
  const viewCount = (own ? feed.mine.find((s) => s.id === story.id)?.viewCount : undefined) ?? story.viewCount ?? 0

  return (
    <View testID="story-viewer" style={{ flex: 1, backgroundColor: story.kind === 'text' ? storyBackground(story.background) : '#000000' }}>
      {/* The story itself */}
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
            <video src={media.url} autoPlay playsInline onEnded={goOn} style={{ width: '100%', height: '100%', objectFit: 'contain' }} />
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
      {/* Tap zones: the start third goes back, the rest goes on */}
      <View style={{ position: 'absolute', top: 70, bottom: 90, start: 0, end: 0, flexDirection: 'row' }}>
        {(['storyPrevious', 'storyNext'] as const).map((key) => (
          <Pressable
            key={key}
            role="button"
            aria-label={t(key)}
            testID={key === 'storyPrevious' ? 'story-previous' : 'story-next'}
            onPressIn={() => setHeld(true)}
            onPressOut={() => setHeld(false)}
            onLongPress={() => {}}
            onPress={key === 'storyPrevious' ? goBack : goOn}
            style={{ flex: key === 'storyPrevious' ? 1 : 2 }}
          />
        ))}
      </View>
      {/* In low-data mode the media waits for a tap on its button, which stands above the tap zones */}
      <View
        pointerEvents="box-none"
        style={{ position: 'absolute', top: 0, bottom: 0, start: 0, end: 0, justifyContent: 'center', alignItems: 'center' }}
      >
        {media.state === 'waiting' ? (
          <Pressable
            role="button"
            testID="story-load"
            onPress={loadNow}
            style={{ backgroundColor: 'rgba(0, 0, 0, 0.6)', borderRadius: 12, paddingHorizontal: 16, paddingVertical: 10, zIndex: 2 }}
          >
            <Text style={{ color: WHITE }}>
              {`${story.kind === 'video' ? '🎬' : '🖼'} ${t('storyTapToLoad')}${story.media ? ` · ${fmtSize(story.media.size)}` : ''}`}
            </Text>
          </Pressable>
        ) : null}
      </View>
      {/* Top: progress, who, age, menu, close */}
      <View style={{ padding: 10, paddingTop: 8, gap: 8, backgroundColor: shaded ? 'rgba(0, 0, 0, 0.45)' : 'transparent' }}>
        <View style={{ flexDirection: 'row', gap: 4 }}>
          {reel.stories.map((s, i) => (
            <View
              key={s.id}
              style={{ flex: 1, height: 3, borderRadius: 2, backgroundColor: 'rgba(255, 255, 255, 0.35)', overflow: 'hidden' }}
            >
              <View
                testID={`story-bar-${i}`}
                style={{ height: 3, width: `${barFill(i, at.index, elapsed, story) * 100}%`, backgroundColor: WHITE }}
              />
            </View>
          ))}
        </View>
        <View style={{ flexDirection: 'row', alignItems: 'center', gap: 10 }}>
          <Avatar name={reel.name} size={36} style={{ borderWidth: 1, borderColor: WHITE }} />
          <View style={{ flex: 1, minWidth: 0 }}>
            <Text testID="story-owner" numberOfLines={1} style={{ color: WHITE, fontWeight: '700', textAlign: app.rtl ? 'right' : 'left' }}>
              {own ? t('myStory') : isolate(reel.name)}
            </Text>
            <Text style={{ color: WHITE, fontSize: 12, textAlign: app.rtl ? 'right' : 'left' }}>
              {storyAge(story.createdAt, Date.now(), app.lang)}
            </Text>
          </View>
          <Pressable role="button" aria-label="⋯" testID="story-menu" onPress={() => setMenuOpen(true)} style={{ padding: 8 }}>
            <Text style={{ color: WHITE, fontSize: 20 }}>⋯</Text>
          </Pressable>
          <Pressable role="button" aria-label={t('storyClose')} testID="story-close" onPress={close} style={{ padding: 8 }}>
            <Text style={{ color: WHITE, fontSize: 20 }}>✕</Text>
          </Pressable>
        </View>
      </View>
      <Banner kind="error" text={error ? t(error) : null} testID="story-viewer-error" />
      {/* Bottom: caption, viewers */}
      <View style={{ position: 'absolute', bottom: 0, start: 0, end: 0, padding: 14, gap: 8, alignItems: 'center' }}>
        {shaded && story.text ? (
          <Text
            testID="story-caption"
            style={{ color: WHITE, textAlign: 'center', backgroundColor: 'rgba(0, 0, 0, 0.45)', padding: 8, borderRadius: 8 }}
          >
            {story.text}
          </Text>
        ) : null}
        {own ? (
          <Pressable
            role="button"
            testID="story-views"
            onPress={openViewers}
            style={{ padding: 8, borderRadius: 16, backgroundColor: 'rgba(0, 0, 0, 0.35)' }}
          >
            <Text style={{ color: WHITE }}>{`👁 ${tCount(app.lang, 'storyViews', viewCount)}`}</Text>
          </Pressable>
        ) : null}
      </View>
      <Sheet
        visible={menuOpen}
        cancelLabel={t('cancel')}
        onClose={() => setMenuOpen(false)}
        actions={
          own
            ? [{ id: 'story-delete', label: t('storyDelete'), danger: true, onPress: () => void deleteStory() }]
            : [{ id: 'story-mute', label: t('storyMute', { name: isolate(reel.name) }), onPress: muteOwner }]
        }
      />
      <Sheet visible={viewersOpen} title={t('storyViewers')} cancelLabel={t('storyClose')} onClose={() => setViewersOpen(false)}>
        <ScrollView style={{ maxHeight: 360 }} testID="story-viewers">
          {viewers && viewers.length === 0 ? (
            <Text style={{ color: C.muted, textAlign: 'center', padding: 12 }}>{t('storyNoViewers')}</Text>
          ) : null}
          {(viewers ?? []).map((v) => (
            <View key={v.user.id} style={{ flexDirection: 'row', alignItems: 'center', gap: 10, paddingVertical: 6 }}>
              <Avatar name={v.user.displayName || '?'} size={36} />
              <Text style={{ flex: 1, color: C.text, textAlign: app.rtl ? 'right' : 'left' }}>
                {isolate(v.user.displayName) || v.user.phone}
              </Text>
              <Text style={{ color: C.muted, fontSize: 12 }}>{storyAge(v.viewedAt, Date.now(), app.lang)}</Text>
            </View>
          ))}
        </ScrollView>
      </Sheet>
    </View>
  )
}
