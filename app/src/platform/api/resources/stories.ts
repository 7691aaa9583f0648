// Stories: the feed, posting, deleting and viewing, the viewers of own stories, their media bytes,
// the story privacy and the muted people. The one shared feed with its expiry timer is the story
// feed store's (stories/feed-store.ts), fed by `feed` here.
import type { ApiClient, Caller, FileInput, FormFields } from '@/platform/api/client'
import { answerOf, arrayOf, bool, literal, nullable, num, object, optional, str, type Check } from '@/platform/api/check'
import type { UserCard } from '@/platform/api/contract/contacts'
import {
  STORY_AUDIENCES,
  type Story,
  type StoryFeed,
  type StoryMedia,
  type StoryPerson,
  type StoryPrivacy,
  type StoryViewer,
} from '@/platform/api/contract/stories'
import { path } from '@/platform/api/paths'
import { userCard } from './contacts'

const story: Check<Story> = object<Story>({
  id: str,
  kind: literal('text', 'image', 'video'),
  text: str,
  background: nullable(num),
  media: nullable(object<StoryMedia>({ size: num, durationMs: nullable(num), preview: nullable(str) })),
  createdAt: str,
  expiresAt: str,
  seen: bool,
  viewCount: optional(num),
})
const person: Check<StoryPerson> = object<StoryPerson>({
  user: object<StoryPerson['user']>({ id: str, displayName: str }),
  stories: arrayOf(story),
  allSeen: bool,
  muted: bool,
})
const privacy: Check<StoryPrivacy> = object<StoryPrivacy>({
  audience: literal(...STORY_AUDIENCES),
  except: arrayOf(str),
  only: arrayOf(str),
})

const feedAnswer = answerOf('GET /stories', object<StoryFeed>({ mine: arrayOf(story), people: arrayOf(person) }))
const viewerList = answerOf('GET /stories/{id}/viewers', arrayOf(object<StoryViewer>({ user: userCard, viewedAt: str })))
const privacyAnswer = answerOf('GET /me/stories/privacy', privacy)
const savedPrivacy = answerOf('PUT /me/stories/privacy', privacy)
const muteList = answerOf('GET /me/stories/mutes', arrayOf(userCard))

const postedStory = answerOf('POST /stories', story)
const postedMediaStory = answerOf('POST /stories/media', story)

export function storiesResource(c: Pick<Caller, 'call' | 'postFile'> & Pick<ApiClient, 'getBlob'>) {
  return {
    stories: async (): Promise<StoryFeed> => feedAnswer(await c.call('GET', '/stories')),
    postTextStory: async (text: string, background: number): Promise<Story> =>
      postedStory(await c.call('POST', '/stories', { text, background })),
    /** Multipart: the file with "kind" and the extra fields (text, width, height, and for videos durationMs, preview). */
    postMediaStory: async (file: FileInput, kind: 'image' | 'video', extra?: FormFields): Promise<Story> =>
      postedMediaStory(await c.postFile('/stories/media', file, kind, extra)),
    deleteStory: async (storyId: string): Promise<unknown> => c.call('DELETE', path`/stories/${storyId}`),
    /** Tells the server that the user has seen someone else's story. */
    viewStory: async (storyId: string): Promise<unknown> => c.call('POST', path`/stories/${storyId}/view`),
    storyViewers: async (storyId: string): Promise<StoryViewer[]> => viewerList(await c.call('GET', path`/stories/${storyId}/viewers`)),
    /**
     * A story's image or video, fetched with the session's token, as an object address that the
     * caller must release.
     */
    mediaUrl: async (storyId: string): Promise<string> => URL.createObjectURL(await c.getBlob(path`/stories/${storyId}/media`)),
    storyPrivacy: async (): Promise<StoryPrivacy> => privacyAnswer(await c.call('GET', '/me/stories/privacy')),
    /** Sends the whole privacy object; answers it as the server stored it. */
    setStoryPrivacy: async (next: StoryPrivacy): Promise<StoryPrivacy> => savedPrivacy(await c.call('PUT', '/me/stories/privacy', next)),
    storyMutes: async (): Promise<UserCard[]> => muteList(await c.call('GET', '/me/stories/mutes')),
    muteStories: async (userId: string): Promise<unknown> => c.call('PUT', path`/me/stories/mutes/${userId}`),
    unmuteStories: async (userId: string): Promise<unknown> => c.call('DELETE', path`/me/stories/mutes/${userId}`),
  }
}
export type StoriesResource = ReturnType<typeof storiesResource>
