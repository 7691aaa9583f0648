// The hook over the page's one story feed. The app state creates one `StoryFeedStore` over its API
// client and hands it every realtime event (`store.onServerEvent`); each screen that uses the hook
// fetches the feed when it mounts, and all of them share the one request and the one cache.
import { useEffect, useSyncExternalStore } from 'react'
import type { Api } from '@/platform/api/api'
import type { StoryFeed } from '@/platform/api/contract/stories'
import { resourcesOf } from '@/platform/api/resources'
import { useActions, useSession } from '@/state/hooks'
import { StoryFeedStore } from './feed-store'

export interface StoryFeedHook {
  /** The live feed of the current session (empty until loaded, and after signing out). */
  feed: StoryFeed
  refresh: () => Promise<void>
  markSeen: (storyId: string) => void
}

export function useStoryFeedOf(store: StoryFeedStore, token: string | null): StoryFeedHook {
  const feed = useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot)
  // On mount and whenever the session changes.
  useEffect(() => {
    void store.refresh()
  }, [store, token])
  return { feed, refresh: store.refresh, markSeen: store.markSeen }
}

/** One feed store per API client: the app state keeps one client for the page's lifetime. */
const stores = new WeakMap<object, StoryFeedStore>()

export function storyFeedStoreOf(api: Api): StoryFeedStore {
  let store = stores.get(api)
  if (!store) {
    const resource = resourcesOf(api).stories
    store = new StoryFeedStore({
      get token() {
        return api.token
      },
      stories: () => resource.stories(),
    })
    stores.set(api, store)
  }
  return store
}

/** Fetches the page's story feed again (after a change of the user's own), without reading it. */
export function useStoryFeedRefresh(): () => Promise<void> {
  return storyFeedStoreOf(useActions().api).refresh
}

/** The page's story feed; every user of the hook also fetches it again on "stories" and "hello" events. */
export function useStoryFeed(): StoryFeedHook {
  const { api, realtime } = useActions()
  const token = useSession((s) => s.token)
  const store = storyFeedStoreOf(api)
  const listen = realtime.listen
  useEffect(() => listen(store.onServerEvent), [listen, store])
  return useStoryFeedOf(store, token)
}
