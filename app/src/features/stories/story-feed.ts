// Story rules shared by the strip, the composer and the viewer: constants, the live part of the feed,
// ages, durations and walking through reels. Pure functions of their arguments.
import type { Story, StoryFeed, StoryPerson } from '@/platform/api/contract/stories'
import { t, tCount, type Lang } from '@/shared/texts'

/** Characters of a text story's text or of a caption. */
export const STORY_TEXT_MAX = 700
export const STORY_BACKGROUNDS = ['#2A2170', '#7C2D12', '#0F4C45', '#831843', '#1E3A5F', '#3F3F46'] as const

export const EMPTY_FEED: StoryFeed = Object.freeze({ mine: [], people: [] }) as StoryFeed

const expiresMs = (s: Story): number => Date.parse(s.expiresAt)
/** Live while `expiresAt` is still in the future; an unreadable time counts as expired. */
const isLive = (s: Story, now: number): boolean => expiresMs(s) > now

/**
 * What users see at `now`: own stories and each person's stories that have not expired; people left
 * without a story are dropped, and `allSeen` is that of the stories left.
 */
export function liveFeed(feed: StoryFeed, now: number): StoryFeed {
  const people: StoryPerson[] = []
  for (const person of feed.people) {
    const stories = person.stories.filter((s) => isLive(s, now))
    if (stories.length === 0) continue
    people.push(stories.length === person.stories.length ? person : { ...person, stories, allSeen: stories.every((s) => s.seen) })
  }
  return { ...feed, mine: feed.mine.filter((s) => isLive(s, now)), people }
}

/** The earliest `expiresAt` (ms) of the feed, or null when it holds no story. */
export function nextExpiry(feed: StoryFeed): number | null {
  let next: number | null = null
  for (const s of [...feed.mine, ...feed.people.flatMap((p) => p.stories)]) {
    const at = expiresMs(s)
    if (Number.isFinite(at) && (next === null || at < next)) next = at
  }
  return next
}

/** When the expiry timer fires: 500 ms after the next expiry, and at least 1000 ms from now. */
export function expiryDelayMs(feed: StoryFeed, now: number): number | null {
  const next = nextExpiry(feed)
  return next === null ? null : Math.max(1000, next + 500 - now)
}

/**
 * The feed with that story marked seen and its person's `allSeen` recomputed; the same object when
 * the story is unknown or already seen.
 */
export function withSeen(feed: StoryFeed, storyId: string): StoryFeed {
  let changed = false
  const mark = (stories: Story[]) =>
    stories.map((s) => {
      if (s.id !== storyId || s.seen) return s
      changed = true
      return { ...s, seen: true }
    })
  const people = feed.people.map((p) => {
    const stories = mark(p.stories)
    return stories.some((s, i) => s !== p.stories[i]) ? { ...p, stories, allSeen: stories.every((s) => s.seen) } : p
  })
  const mine = mark(feed.mine)
  return changed ? { ...feed, mine, people } : feed
}

/** "Just now" under a minute, then minutes, then whole hours. */
export function storyAge(createdAt: string, now: number, lang: Lang): string {
  const minutes = Math.floor((now - Date.parse(createdAt)) / 60_000)
  if (!(minutes >= 1)) return t(lang, 'storyJustNow')
  if (minutes < 60) return tCount(lang, 'minutesAgo', minutes)
  return tCount(lang, 'hoursAgo', Math.floor(minutes / 60))
}

const chars = (text: string | null | undefined): number => Array.from(text ?? '').length

/** How long a story shows: a video its own length (15 s when unknown), an image 6 s, a text 60 ms per character within 5 to 12 s. */
export function storyDurationMs(story: Pick<Story, 'kind' | 'text' | 'media'>): number {
  if (story.kind === 'video') return story.media?.durationMs ?? 15_000
  if (story.kind === 'image') return 6_000
  return Math.min(12_000, Math.max(5_000, 60 * chars(story.text)))
}

/** A video runs this much past its duration before the viewer moves on (it may end by itself first). */
export const VIDEO_GRACE_MS = 1_500

/** Text stories: large type up to 140 characters, smaller above. */
export function storyTextSize(text: string): { fontSize: number; lineHeight: number } {
  return chars(text) > 140 ? { fontSize: 22, lineHeight: 32 } : { fontSize: 30, lineHeight: 42 }
}

/** A text story's colour; the first one when the index is absent or out of range. */
export function storyBackground(index: number | null | undefined): string {
  return (typeof index === 'number' && Number.isInteger(index) && STORY_BACKGROUNDS[index]) || STORY_BACKGROUNDS[0]
}

/** The first unseen story's index; 0 when all are seen. */
export function firstUnseen(stories: readonly Pick<Story, 'seen'>[]): number {
  const i = stories.findIndex((s) => !s.seen)
  return i < 0 ? 0 : i
}

/** One person's stories in the viewer. */
export interface StoryReel {
  userId: string
  name: string
  verified: boolean
  stories: Story[]
}

export interface ReelPosition {
  /** Index of the reel. */
  person: number
  /** Index of the story within the reel. */
  index: number
}

/** The next story: the next of the reel, else the next reel at its first unseen story, else null (close). */
export function nextStory(reels: readonly StoryReel[], person: number, index: number): ReelPosition | null {
  const reel = reels[person]
  if (reel && index + 1 < reel.stories.length) return { person, index: index + 1 }
  for (let p = person + 1; p < reels.length; p++) {
    const stories = reels[p]!.stories
    if (stories.length > 0) return { person: p, index: firstUnseen(stories) }
  }
  return null
}

/** The previous story: the previous of the reel, else the last of the previous reel, else null. */
export function previousStory(reels: readonly StoryReel[], person: number, index: number): ReelPosition | null {
  if (index > 0 && reels[person]) return { person, index: Math.min(index, reels[person]!.stories.length) - 1 }
  for (let p = person - 1; p >= 0; p--) {
    const stories = reels[p]!.stories
    if (stories.length > 0) return { person: p, index: stories.length - 1 }
  }
  return null
}

/**
 * The reels a viewer opens with, fixed for its lifetime. The own id gives one reel of the own stories
 * (none: the viewer closes). Another person's id gives the people of the live feed whose `muted`
 * equals that person's, in feed order, starting at that person (the first reel when not found) at
 * their first unseen story.
 */
export function openReels(
  live: StoryFeed,
  ownerId: string,
  me: { id: string; name: string },
): { reels: StoryReel[]; start: ReelPosition } | null {
  if (ownerId === me.id) {
    if (live.mine.length === 0) return null
    return { reels: [{ userId: me.id, name: me.name, verified: false, stories: live.mine }], start: { person: 0, index: 0 } }
  }
  const owner = live.people.find((p) => p.user.id === ownerId)
  const muted = owner ? owner.muted : false
  const reels: StoryReel[] = live.people
    .filter((p) => p.muted === muted && p.stories.length > 0)
    .map((p) => ({ userId: p.user.id, name: p.user.displayName, verified: p.user.verified, stories: p.stories }))
  if (reels.length === 0) return null
  const at = Math.max(
    0,
    reels.findIndex((r) => r.userId === ownerId),
  )
  return { reels, start: { person: at, index: firstUnseen(reels[at]!.stories) } }
}
