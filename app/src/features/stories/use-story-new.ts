// The story composer's model: the story being made (kept per session while the user steps away to
// choose who sees it), who sees it (read again from the server when the composer opens), sharing it
// and its failure, choosing a photo, and leaving.
import { useEffect, useState, useSyncExternalStore } from 'react'
import { useBack } from '@/shared/routing/navigation'
import type { StringKey } from '@/shared/texts'
import { usePreferences, useSession } from '@/state/hooks'
import { useResources } from '@/state/resources'
import {
  canShareStory,
  noteStoryPrivacy,
  pendingStory,
  resetPendingStory,
  setPendingStory,
  storyPrivacyOf,
  subscribeStoryPrivacy,
  shareStory,
  storyShareFailure,
  type PendingStory,
} from './composer'
import { pickStoryPhoto } from './media'
import { useStoryFeedRefresh } from './use-story-feed'

export function useStoryNew() {
  const lowData = usePreferences((s) => s.lowData)
  const { stories } = useResources()
  const refreshFeed = useStoryFeedRefresh()
  const goBack = useBack('/')
  const session = useSession((s) => s.token)
  const [story, setStory] = useState<PendingStory>(() => pendingStory(session))
  const update = (patch: Partial<PendingStory>) => {
    const next = { ...story, ...patch }
    setPendingStory(session, next)
    setStory(next)
  }
  const privacy = useSyncExternalStore(subscribeStoryPrivacy, () => storyPrivacyOf(session))
  useEffect(() => {
    stories.storyPrivacy().then(
      (p) => noteStoryPrivacy(session, p),
      () => {},
    )
  }, [stories, session])
  const [sending, setSending] = useState(false)
  const [error, setError] = useState<StringKey | null>(null)
  const audience = privacy?.audience ?? 'contacts'
  const listed = audience === 'contacts' ? null : (privacy?.[audience] ?? []).length

  const share = async () => {
    if (!canShareStory(story, sending)) return
    setSending(true)
    setError(null)
    try {
      await shareStory(stories, story)
    } catch (err) {
      setSending(false)
      setError(storyShareFailure(err))
      return
    }
    resetPendingStory()
    setStory(pendingStory(session))
    setSending(false)
    void refreshFeed()
    goBack()
  }
  const pick = async () => {
    const photo = await pickStoryPhoto(lowData ? 0.4 : 0.6)
    if (photo) update({ photo })
  }
  // Leaving without sharing drops the story being made.
  const leave = () => {
    resetPendingStory()
    goBack()
  }

  return { story, update, audience, listed, sending, error, canShare: canShareStory(story, sending), share, pick, leave }
}
