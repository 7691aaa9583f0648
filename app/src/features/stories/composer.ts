// The story composer's pending story (kept outside the screen, so a visit to the privacy screen keeps
// it) and the rules of sharing it.
import type { Story, StoryPrivacy } from '@/platform/api/contract/stories'
import type { FileInput } from '@/platform/api/client'
import { ApiError } from '@/platform/api/errors'
import type { StringKey } from '@/shared/texts'
import { STORY_TEXT_MAX } from './story-feed'

export type StoryMode = 'text' | 'image' | 'video'

export interface StoryPhoto {
  uri: string
  name?: string | null
  mime?: string | null
  file?: Blob | null
  width: number
  height: number
}

export interface PendingStory {
  mode: StoryMode
  text: string
  background: number
  caption: string
  photo: StoryPhoto | null
  video: null
}

export const emptyStory = (): PendingStory => ({ mode: 'text', text: '', background: 0, caption: '', photo: null, video: null })

// The pending story belongs to the session that wrote it (its token): after a sign-out, or in another
// account's session, the composer starts from an empty story and the old one is let go.
let pending: { session: string | null; story: PendingStory } = { session: null, story: emptyStory() }

/** The composer's story as this session left it; an empty one for any other session. */
export function pendingStory(session: string | null): PendingStory {
  if (session === null || pending.session !== session) {
    pending = { session: null, story: emptyStory() }
    return pending.story
  }
  return pending.story
}
export function setPendingStory(session: string | null, next: PendingStory): void {
  pending = { session, story: next }
}
/** After sharing, backing out or signing out. */
export function resetPendingStory(): void {
  pending = { session: null, story: emptyStory() }
}

// The story privacy as last loaded or saved in this session: the composer's "who can see" line
// follows a change saved on the privacy screen while the composer stays open beneath it.
let knownPrivacy: { session: string; privacy: StoryPrivacy } | null = null
const privacyListeners = new Set<() => void>()

export function storyPrivacyOf(session: string | null): StoryPrivacy | null {
  return knownPrivacy && session !== null && knownPrivacy.session === session ? knownPrivacy.privacy : null
}
export function noteStoryPrivacy(session: string | null, privacy: StoryPrivacy): void {
  if (session === null) return
  knownPrivacy = { session, privacy }
  for (const l of [...privacyListeners]) l()
}
export function subscribeStoryPrivacy(listener: () => void): () => void {
  privacyListeners.add(listener)
  return () => privacyListeners.delete(listener)
}

/** Share is enabled when there is something to share and nothing is being sent. */
export function canShareStory(story: PendingStory, sending: boolean): boolean {
  if (sending) return false
  if (story.mode === 'text') return story.text.trim() !== ''
  if (story.mode === 'image') return story.photo !== null
  return false // videos are made in the phone app
}

/** Keeps typed text within the limit (counted in characters, not UTF-16 units). */
export function clampStoryText(text: string): string {
  const chars = Array.from(text)
  return chars.length > STORY_TEXT_MAX ? chars.slice(0, STORY_TEXT_MAX).join('') : text
}

/** The picked photo's file: its own name, else "story." and the type's subtype ("jpg" without a type). */
export function storyPhotoFile(photo: StoryPhoto): FileInput {
  const mime = photo.mime || 'image/jpeg'
  const subtype = photo.mime ? photo.mime.split('/')[1]?.split(';')[0]?.trim() : ''
  const name = photo.name || `story.${subtype || 'jpg'}`
  return { uri: photo.uri, name, mime, blob: photo.file ?? null }
}

export interface StoryPoster {
  postTextStory(text: string, background: number): Promise<Story>
  postMediaStory(file: FileInput, kind: 'image' | 'video', extra?: Record<string, unknown>): Promise<Story>
}

/** Posts the story: text and background, or the photo with its (trimmed, left out when empty) caption and size. */
export function shareStory(api: StoryPoster, story: PendingStory): Promise<Story> {
  if (story.mode === 'text') return api.postTextStory(story.text.trim(), story.background)
  if (story.mode === 'image' && story.photo) {
    const caption = story.caption.trim()
    return api.postMediaStory(storyPhotoFile(story.photo), 'image', {
      ...(caption ? { text: caption } : {}),
      width: story.photo.width,
      height: story.photo.height,
    })
  }
  return Promise.reject(new Error('nothing to share'))
}

/** The error strip's text for a failed share. */
export function storyShareFailure(err: unknown): StringKey {
  const code = err instanceof ApiError ? err.code : ''
  if (code === 'file_too_large') return 'fileTooLarge'
  if (code === 'too_long') return 'storyVideoTooLong'
  if (code === 'bad_video') return 'videoFailed'
  return 'storyFailed'
}
