// The story viewer's timing and bookkeeping, without drawing: when a story has run its time, how the
// progress bars fill, when a story counts as seen, and what is left after deleting one.
import type { Story } from '@/platform/api/contract/stories'
import { ApiError } from '@/platform/api/errors'
import { errorKey, type StringKey } from '@/shared/texts'
import { storyDurationMs, VIDEO_GRACE_MS, type ReelPosition, type StoryReel } from './story-feed'

/** The viewer's clock adds this much at every tick while the story is not paused. */
export const VIEWER_TICK_MS = 100

/**
 * A story's media: "waiting" (low-data mode, not tapped yet), "loading", "ready" or "failed". A text
 * story is ready at once.
 */
export type MediaState = 'waiting' | 'loading' | 'ready' | 'failed'

export interface PauseReasons {
  /** A tap zone is held down. */
  held: boolean
  menuOpen: boolean
  viewersOpen: boolean
  media: MediaState
}

/** The clock runs unless something pauses it; a failed media runs out its time like a shown one. */
export function clockRuns(p: PauseReasons): boolean {
  return !p.held && !p.menuOpen && !p.viewersOpen && (p.media === 'ready' || p.media === 'failed')
}

/** The elapsed time after one tick. */
export function tick(elapsedMs: number, p: PauseReasons): number {
  return clockRuns(p) ? elapsedMs + VIEWER_TICK_MS : elapsedMs
}

/** The story has run its time (a video gets a grace period; its own end also moves on). */
export function storyDone(elapsedMs: number, story: Pick<Story, 'kind' | 'text' | 'media'>): boolean {
  return elapsedMs >= storyDurationMs(story) + (story.kind === 'video' ? VIDEO_GRACE_MS : 0)
}

/** How full bar `i` is: earlier stories full, the current one its elapsed share, later ones empty. */
export function barFill(i: number, current: number, elapsedMs: number, story: Pick<Story, 'kind' | 'text' | 'media'>): number {
  if (i < current) return 1
  if (i > current) return 0
  return Math.min(1, Math.max(0, elapsedMs / storyDurationMs(story)))
}

/**
 * Whether showing this story now marks it seen (and posts its view): someone else's story, not seen
 * yet, whose media really showed. A failed media is not a view.
 */
export function countsAsView(story: Pick<Story, 'seen'>, own: boolean, media: MediaState): boolean {
  return !own && !story.seen && media === 'ready'
}

/**
 * The reels after a story was deleted on the server: the reel without it, at the same position (the
 * new last one when it was the last); null when the reel is left empty (the viewer closes).
 */
export function afterDelete(
  reels: readonly StoryReel[],
  at: ReelPosition,
  storyId: string,
): { reels: StoryReel[]; at: ReelPosition } | null {
  const reel = reels[at.person]
  if (!reel) return null
  const stories = reel.stories.filter((s) => s.id !== storyId)
  if (stories.length === 0) return null
  const next = reels.map((r, i) => (i === at.person ? { ...r, stories } : r))
  return { reels: next, at: { person: at.person, index: Math.min(at.index, stories.length - 1) } }
}

export type DeleteOutcome = { kind: 'deleted'; next: { reels: StoryReel[]; at: ReelPosition } | null } | { kind: 'failed'; key: StringKey }

/**
 * Deletes an own story from the viewer: the story leaves the reel only once the server accepted;
 * on failure it stays where it is and the error's text is shown. `next` null closes the viewer.
 */
export async function deleteFromViewer(
  api: { deleteStory(id: string): Promise<unknown> },
  reels: readonly StoryReel[],
  at: ReelPosition,
  storyId: string,
): Promise<DeleteOutcome> {
  try {
    await api.deleteStory(storyId)
  } catch (err) {
    return { kind: 'failed', key: failureKey(err) }
  }
  return { kind: 'deleted', next: afterDelete(reels, at, storyId) }
}

/** A refusal's own text; the network text when the server never answered. */
export function failureKey(err: unknown): StringKey {
  return err instanceof ApiError ? errorKey(err) : 'networkDown'
}
