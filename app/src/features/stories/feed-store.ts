// The one story feed of the page, shared by every screen that shows stories. It is bound to the
// session token that fetched it: after a sign-out or a change of account the old feed is never shown,
// and an answer that arrives for an earlier session is dropped. Expiry is one timer at the next
// expiry, not polling. React reads it through `useSyncExternalStore(store.subscribe, store.getSnapshot)`.
import type { ServerEvent } from '@/platform/api/contract/realtime'
import type { StoryFeed } from '@/platform/api/contract/stories'
import { EMPTY_FEED, expiryDelayMs, liveFeed, nextExpiry, withSeen } from './story-feed'

/** Where the feed comes from: the page's API client, whose token is the session's. */
export interface StoryFeedSource {
  /** The token the next request carries; null when signed out. */
  readonly token: string | null
  stories(): Promise<StoryFeed>
}

export interface FeedClock {
  now(): number
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

const realClock: FeedClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

/** Realtime events after which the feed is fetched again. */
const REFRESH_EVENTS: ReadonlySet<string> = new Set(['stories', 'hello'])

export class StoryFeedStore {
  private cache: { token: string; feed: StoryFeed } | null = null
  /** The live part of the cache, recomputed on every change and at every expiry. */
  private view: StoryFeed = EMPTY_FEED
  /** When the next story of `view` expires (null: none). */
  private viewExpires: number | null = null
  private running: { token: string; done: Promise<void> } | null = null
  private readonly listeners = new Set<() => void>()
  private timer: unknown = null

  constructor(
    private readonly source: StoryFeedSource,
    private readonly clock: FeedClock = realClock,
  ) {}

  /**
   * The live feed of the current session; the empty feed when the cache belongs to another token.
   * The same object between changes; read while nobody listens (no timer runs then), a story that
   * has expired meanwhile is left out all the same.
   */
  getSnapshot = (): StoryFeed => {
    if (!this.cache || this.cache.token !== this.source.token) return EMPTY_FEED
    if (this.viewExpires !== null && this.clock.now() >= this.viewExpires) this.compute()
    return this.view
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    this.schedule()
    return () => {
      this.listeners.delete(listener)
      if (this.listeners.size === 0) this.stopTimer()
    }
  }

  /**
   * Fetches the feed for the current token; while a request for that token runs, waits for it
   * instead of starting another. Failures are ignored (the feed stays as it was).
   */
  refresh = (): Promise<void> => {
    const token = this.source.token
    if (!token) return Promise.resolve()
    if (this.running && this.running.token === token) return this.running.done
    const done = this.source
      .stories()
      .then((feed) => {
        if (this.source.token !== token) return // an answer for an earlier session
        this.cache = { token, feed }
        this.update()
      })
      .catch(() => {})
      .finally(() => {
        if (this.running?.done === done) this.running = null
      })
    this.running = { token, done }
    return done
  }

  /** Marks a story seen in the cache; nothing changes (and nobody is told) when it already was. */
  markSeen = (storyId: string): void => {
    if (!this.cache || this.cache.token !== this.source.token) return
    const feed = withSeen(this.cache.feed, storyId)
    if (feed === this.cache.feed) return
    this.cache = { token: this.cache.token, feed }
    this.update()
  }

  /** Hand every realtime event here: "stories" and "hello" fetch the feed again. */
  onServerEvent = (event: Pick<ServerEvent, 'type'>): void => {
    if (REFRESH_EVENTS.has(event.type)) void this.refresh()
  }

  private compute(): void {
    this.view = this.cache ? liveFeed(this.cache.feed, this.clock.now()) : EMPTY_FEED
    this.viewExpires = nextExpiry(this.view)
  }

  private update(): void {
    this.compute()
    for (const listener of [...this.listeners]) listener()
    this.schedule()
  }

  private schedule(): void {
    this.stopTimer()
    if (this.listeners.size === 0) return
    const delay = expiryDelayMs(this.view, this.clock.now())
    if (delay === null) return
    this.timer = this.clock.setTimeout(() => {
      this.timer = null
      this.update()
    }, delay)
  }

  private stopTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer)
    this.timer = null
  }
}
