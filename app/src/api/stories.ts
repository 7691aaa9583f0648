import type { Caller, FileInput, FormFields, Loose } from './client'
import type { Story, StoryFeed, StoryPrivacy, StoryViewer, UserCard } from './contract'
import { path } from './paths'

export function storiesApi(c: Caller) {
  return {
    stories: () => c.call<StoryFeed>('GET', '/stories'),
    postTextStory: (text: string, background: number) => c.call<Story>('POST', '/stories', { text, background }),
    /** Multipart: "kind" ("image" or "video"), the extra fields (text, width, height, durationMs, preview), "file". */
    postMediaStory: (file: FileInput, kind: 'image' | 'video', extra?: FormFields) =>
      c.postFile<Story>('/stories/media', file, kind, extra),
    deleteStory: (id: string) => c.call<Loose>('DELETE', path`/stories/${id}`),
    viewStory: (id: string) => c.call<Loose>('POST', path`/stories/${id}/view`),
    storyViewers: (id: string) => c.call<StoryViewer[]>('GET', path`/stories/${id}/viewers`),
    storyPrivacy: () => c.call<StoryPrivacy>('GET', '/me/stories/privacy'),
    setStoryPrivacy: (body: StoryPrivacy) => c.call<StoryPrivacy>('PUT', '/me/stories/privacy', body),
    storyMutes: () => c.call<UserCard[]>('GET', '/me/stories/mutes'),
    muteStories: (userId: string) => c.call<Loose>('PUT', path`/me/stories/mutes/${userId}`),
    unmuteStories: (userId: string) => c.call<Loose>('DELETE', path`/me/stories/mutes/${userId}`),
  }
}
export type StoriesApi = ReturnType<typeof storiesApi>
