// The story viewer's model: the reels (fixed when the viewer opens), the story shown with its clock
// and its media (loaded with the session's token, or waiting for a tap in low-data mode), the menu
// and the own stories' viewers, and the moves and actions. Someone else's unseen story counts as
// seen once its media is ready; the clock pauses while a tap is held, a sheet is open or the media
// is not ready.
import { useEffect, useRef, useState } from 'react'
import type { Story, StoryViewer as Viewer } from '@/platform/api/contract/stories'
import { useBack } from '@/shared/routing/navigation'
import { usePreferences, useRtl, useSession, useT } from '@/state/hooks'
import { useResources } from '@/state/resources'
import type { StringKey } from '@/shared/texts'
import { nextStory, openReels, previousStory, type ReelPosition, type StoryReel } from './story-feed'
import { useStoryFeed } from './use-story-feed'
import { VIEWER_TICK_MS, countsAsView, deleteFromViewer, storyDone, tick, type MediaState } from './viewer'

export function useStoryViewer(ownerId: string) {
  const t = useT()
  const rtl = useRtl()
  const lang = usePreferences((s) => s.lang)
  const lowData = usePreferences((s) => s.lowData)
  const userId = useSession((s) => s.userId)
  const myName = useSession((s) => s.me?.displayName)
  const { stories } = useResources()
  const close = useBack('/')
  const { feed, refresh, markSeen } = useStoryFeed()
  const [loaded, setLoaded] = useState(false)
  useEffect(() => {
    void refresh().finally(() => setLoaded(true))
  }, [refresh])
  const me = { id: userId ?? '', name: myName || t('you') }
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
          state: (!story || story.kind === 'text' ? 'ready' : lowData ? 'waiting' : 'loading') as MediaState,
          url: null,
        }
  useEffect(() => {
    setElapsed(0)
    setError(null)
    if (!story) return
    const id = story.id
    if (story.kind === 'text') return setMedia({ id, state: 'ready', url: null })
    if (lowData) return setMedia({ id, state: 'waiting', url: null })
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

  // The actions below are offered only while a story is shown.
  const deleteStory = async () => {
    if (!reels || !story) return
    const outcome = await deleteFromViewer(stories, reels, at, story.id)
    if (outcome.kind === 'failed') return setError(outcome.key)
    void refresh()
    if (!outcome.next) return close()
    setReels(outcome.next.reels)
    setAt(outcome.next.at)
  }
  const muteOwner = () => {
    if (!reel) return
    stories.muteStories(reel.userId).then(
      () => refresh(),
      () => {},
    )
  }
  const openViewers = () => {
    if (!story) return
    setViewers(null)
    setViewersOpen(true)
    stories.storyViewers(story.id).then(setViewers, () => setViewers([]))
  }
  // The reels stay as opened, but the count follows the feed as views come in.
  const viewCount = story ? ((own ? feed.mine.find((s) => s.id === story.id)?.viewCount : undefined) ?? story.viewCount ?? 0) : 0

  return {
    t,
    rtl,
    lang,
    close,
    reels,
    reel,
    story,
    at,
    own,
    elapsed,
    setHeld,
    media,
    error,
    goOn,
    goBack,
    loadNow,
    menuOpen,
    setMenuOpen,
    viewersOpen,
    setViewersOpen,
    viewers,
    viewCount,
    deleteStory,
    muteOwner,
    openViewers,
  }
}

export type StoryViewerModel = ReturnType<typeof useStoryViewer>
