// Stories, their viewers and who may see them.
import type { UserCard } from './contacts'

export type StoryKind = 'text' | 'image' | 'video'

export interface StoryMedia {
  /** Bytes. */
  size: number
  durationMs: number | null
  /** A small base64 PNG. */
  preview: string | null
}

export interface Story {
  id: string
  kind: StoryKind
  /** The text of a text story, or the caption. */
  text: string
  /** Index into the story backgrounds (text stories). */
  background: number | null
  media: StoryMedia | null
  /** ISO date-times; the server sets `expiresAt` 24 hours after posting. */
  createdAt: string
  expiresAt: string
  seen: boolean
  /** Own stories only. */
  viewCount?: number
}

export interface StoryPerson {
  user: { id: string; displayName: string; verified: boolean }
  stories: Story[]
  allSeen: boolean
  muted: boolean
}

/** "GET /stories". */
export interface StoryFeed {
  mine: Story[]
  people: StoryPerson[]
}

export const STORY_AUDIENCES = ['contacts', 'except', 'only'] as const

export type StoryAudience = (typeof STORY_AUDIENCES)[number]

/** "GET/PUT /me/stories/privacy": sent back whole. */
export interface StoryPrivacy {
  audience: StoryAudience
  except: string[]
  only: string[]
}

/** An element of "GET /stories/{id}/viewers". */
export interface StoryViewer {
  user: UserCard
  viewedAt: string
}
